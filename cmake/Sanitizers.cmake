# One sanitizer setting for the whole tree, JUCE included, so that every
# object in a sanitized build is instrumented the same way.
if(QUILLMARK_SANITIZE)
    set(sanitizeFlags "-fsanitize=${QUILLMARK_SANITIZE}" -fno-omit-frame-pointer -g)
    if(QUILLMARK_SANITIZE MATCHES "undefined")
        list(APPEND sanitizeFlags -fno-sanitize-recover=undefined)
    endif()
    add_compile_options(${sanitizeFlags})
    add_link_options("-fsanitize=${QUILLMARK_SANITIZE}")

    # Sanitizer builds are optimised (NDEBUG), where JUCE would drop its leak
    # detector and assertions; keep both, the assertions going to the log.
    add_compile_definitions(JUCE_CHECK_MEMORY_LEAKS=1 JUCE_LOG_ASSERTIONS=1)
endif()

# Coverage hooks on our own code only (see quillmark_add_deliverable): in JUCE's
# sample loops they would cost more fuzzing speed than the paths they find.
# Only the fuzz targets themselves link libFuzzer.
if(QUILLMARK_BUILD_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "QUILLMARK_BUILD_FUZZERS needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
    endif()
    set(QUILLMARK_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
endif()
