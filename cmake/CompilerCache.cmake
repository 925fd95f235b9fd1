# Every compile goes through a launcher written here, which gives the
# compiler the build's source date (cmake/SourceDateEpoch.cmake; a
# SOURCE_DATE_EPOCH in the caller's environment wins) for __DATE__ and
# __TIME__, also when someone runs `cmake --build` by hand. ccache hashes that
# date only for files that use those macros, so a new commit costs a cache
# miss on them alone.
#
# The launcher compiles through ccache when it is installed, unless a
# launcher was given, which it then starts in ccache's place. Paths inside
# the project folder are hashed relative to it and the build folder's own
# path is left out, so another clone of the project on this machine (or a
# build folder of another name) reuses the same cache entries. The settings
# travel in a one-file launcher because JUCE hands the launcher to its own
# helper build as a single path. CCACHE_DISABLE=1 turns the cache off.
find_program(QUILLMARK_CCACHE ccache)

# quillmark_write_launcher(<file> <command...>)
function(quillmark_write_launcher file)
    set(command "")
    foreach(word IN LISTS ARGN)
        string(REPLACE "'" "'\\''" word "${word}")
        string(APPEND command " '${word}'")
    endforeach()
    string(CONCAT content
        "#!/bin/sh\n"
        "[ -n \"\${SOURCE_DATE_EPOCH:-}\" ] || { SOURCE_DATE_EPOCH=${QUILLMARK_SOURCE_DATE_EPOCH}; export SOURCE_DATE_EPOCH; }\n"
        "exec${command} \"$@\"\n")
    set(written "")
    if(EXISTS "${file}")
        file(READ "${file}" written)
    endif()
    if(NOT written STREQUAL content)
        file(WRITE "${file}" "${content}")
    endif()
    file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

if(NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    set(launcher "${CMAKE_BINARY_DIR}/compiler-launcher")
    if(QUILLMARK_CCACHE)
        quillmark_write_launcher("${launcher}" env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1 "${QUILLMARK_CCACHE}")
    else()
        quillmark_write_launcher("${launcher}")
    endif()
    set(CMAKE_C_COMPILER_LAUNCHER "${launcher}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${launcher}")
else()
    foreach(language C CXX)
        if(CMAKE_${language}_COMPILER_LAUNCHER)
            string(TOLOWER "${language}" name)
            set(launcher "${CMAKE_BINARY_DIR}/compiler-launcher-${name}")
            quillmark_write_launcher("${launcher}" ${CMAKE_${language}_COMPILER_LAUNCHER})
            set(CMAKE_${language}_COMPILER_LAUNCHER "${launcher}")
        endif()
    endforeach()
endif()
