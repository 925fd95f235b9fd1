# Compiles through ccache when it is installed, unless a launcher was given.
# Paths inside the project folder are hashed relative to it and the build
# folder's own path is left out, so another clone of the project on this
# machine (or a build folder of another name) reuses the same cache entries.
# The settings travel in a one-file launcher because JUCE hands the launcher
# to its own helper build as a single path.
find_program(QUILLMARK_CCACHE ccache)

if(QUILLMARK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    set(launcher "${CMAKE_BINARY_DIR}/ccache-launcher")
    file(WRITE "${launcher}"
        "#!/bin/sh\n"
        "CCACHE_BASEDIR='${CMAKE_SOURCE_DIR}' CCACHE_NOHASHDIR=1 exec '${QUILLMARK_CCACHE}' \"$@\"\n")
    file(CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    set(CMAKE_C_COMPILER_LAUNCHER "${launcher}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${launcher}")
endif()
