# One sanitizer setting for the whole tree, JUCE included, so that every
# object in a sanitized build is instrumented the same way.
if(QUILLMARK_SANITIZE)
    set(sanitizeFlags "-fsanitize=${QUILLMARK_SANITIZE}" -fno-omit-frame-pointer -g)
    if(QUILLMARK_SANITIZE MATCHES "undefined")
        list(APPEND sanitizeFlags -fno-sanitize-recover=undefined)
    endif()
    if(QUILLMARK_BUILD_FUZZERS)
        list(APPEND sanitizeFlags -fsanitize=fuzzer-no-link)
    endif()
    add_compile_options(${sanitizeFlags})
    add_link_options("-fsanitize=${QUILLMARK_SANITIZE}")
endif()
