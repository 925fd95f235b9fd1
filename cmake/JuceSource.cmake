# Finds JUCE 8 and adds it to the build.
#
#   JUCE_SOURCE_DIR (cache variable or environment) names an unpacked JUCE tree.
#   Without it: on Linux the tree that scripts/bootstrap.sh unpacked from
#   Debian's juce source package into QUILLMARK_CACHE_DIR (BRIGHTFRET_CACHE);
#   on macOS upstream JUCE 8 fetched with FetchContent (the only JUCE that has
#   the Audio Unit wrapper).
set(JUCE_SOURCE_DIR "$ENV{JUCE_SOURCE_DIR}" CACHE PATH "Unpacked JUCE 8 source tree")

if(NOT JUCE_SOURCE_DIR)
    set(bootstrapRecord "${QUILLMARK_CACHE_DIR}/juce-dir")
    if(EXISTS "${bootstrapRecord}")
        file(STRINGS "${bootstrapRecord}" bootstrapJuceDir LIMIT_COUNT 1)
        get_filename_component(bootstrapJuceDir "${bootstrapJuceDir}" ABSOLUTE BASE_DIR "${QUILLMARK_CACHE_DIR}")
        set(JUCE_SOURCE_DIR "${bootstrapJuceDir}" CACHE PATH "Unpacked JUCE 8 source tree" FORCE)
    endif()
endif()

if(NOT JUCE_SOURCE_DIR AND APPLE)
    include(FetchContent)
    FetchContent_Declare(juce
        GIT_REPOSITORY https://github.com/juce-framework/JUCE.git
        GIT_TAG 8.0.6
        GIT_SHALLOW TRUE)
    FetchContent_GetProperties(juce)
    if(NOT juce_POPULATED)
        FetchContent_Populate(juce)
    endif()
    set(JUCE_SOURCE_DIR "${juce_SOURCE_DIR}" CACHE PATH "Unpacked JUCE 8 source tree" FORCE)
endif()

if(NOT EXISTS "${JUCE_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "JUCE not found in ${QUILLMARK_CACHE_DIR}. Run scripts/bootstrap.sh or set JUCE_SOURCE_DIR to a JUCE 8 tree.")
endif()

# A tree the bootstrap unpacked must hold our current JUCE patches
# (patches/juce): it records them as "<sha256>  <name>" lines.
file(GLOB bootstrapFetched "${JUCE_SOURCE_DIR}/.fetched-*")
if(bootstrapFetched)
    file(GLOB jucePatches "${PROJECT_SOURCE_DIR}/patches/juce/*.patch")
    set(expectedPatchSet "")
    foreach(patchFile IN LISTS jucePatches)
        file(SHA256 "${patchFile}" patchHash)
        get_filename_component(patchName "${patchFile}" NAME)
        string(APPEND expectedPatchSet "${patchHash}  ${patchName}\n")
    endforeach()
    set(heldPatchSet "")
    if(EXISTS "${JUCE_SOURCE_DIR}/.quillmark-patches")
        file(READ "${JUCE_SOURCE_DIR}/.quillmark-patches" heldPatchSet)
    endif()
    string(STRIP "${expectedPatchSet}" expectedPatchSet)
    string(STRIP "${heldPatchSet}" heldPatchSet)
    if(NOT heldPatchSet STREQUAL expectedPatchSet)
        message(FATAL_ERROR "JUCE in ${JUCE_SOURCE_DIR} does not hold the patches in patches/juce: run scripts/bootstrap.sh")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 "${PROJECT_SOURCE_DIR}/patches/juce" ${jucePatches} "${JUCE_SOURCE_DIR}/.quillmark-patches")
endif()

# JUCE builds its configure-time helper (juceaide) in a build of its own with
# the compiler named in CC and CXX, which CMake sets to this build's. With the
# system's default compiler instead, every build folder (Release with gcc, the
# sanitizer builds with clang) builds the same helper, so ccache hands the
# later folders the first one's objects.
set(quillmarkCompilerEnv CC=$ENV{CC} CXX=$ENV{CXX})
if(CMAKE_HOST_UNIX AND NOT APPLE)
    find_program(QUILLMARK_HOST_CC cc)
    find_program(QUILLMARK_HOST_CXX c++)
    if(QUILLMARK_HOST_CC AND QUILLMARK_HOST_CXX)
        set(ENV{CC} "${QUILLMARK_HOST_CC}")
        set(ENV{CXX} "${QUILLMARK_HOST_CXX}")
    endif()
endif()

add_subdirectory("${JUCE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

foreach(setting IN LISTS quillmarkCompilerEnv)
    string(REGEX MATCH "^[A-Z]+" name "${setting}")
    string(REGEX REPLACE "^[A-Z]+=" "" value "${setting}")
    set(ENV{${name}} "${value}")
endforeach()
