# Compiles through ccache when it is installed, unless a launcher was given.
# Paths inside the project folder are hashed relative to it and the build
# folder's own path is left out, so another clone of the project on this
# machine (or a build folder of another name) reuses the same cache entries.
find_program(QUILLMARK_CCACHE ccache)

if(QUILLMARK_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
    set(launcher "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}" CCACHE_NOHASHDIR=1 "${QUILLMARK_CCACHE}")
    set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
