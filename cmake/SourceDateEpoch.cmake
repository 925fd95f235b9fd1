# One date for everything a build stamps (the compile date JUCE keeps, the
# package's changelog, the times inside the .deb), so that the same commit
# builds and packages to the same bytes. It is, in this order:
#
#   1. SOURCE_DATE_EPOCH from the environment, kept as the user gave it;
#   2. the time of the last commit (git log -1 --format=%ct);
#   3. in a tarball made by `git archive`, the commit time git wrote into
#      cmake/source-date-epoch.txt (see .gitattributes);
#   4. otherwise 1 January 2026, 00:00 UTC (1767225600), said at configure.
#
# Included from CMakeLists.txt, it sets QUILLMARK_SOURCE_DATE_EPOCH and
# QUILLMARK_SOURCE_DATE_ORIGIN and exports SOURCE_DATE_EPOCH to the rest of
# the configure step (CMake's string(TIMESTAMP) and JUCE's helper build follow
# it). The compile launcher (cmake/CompilerCache.cmake) and cpack
# (cmake/CPackSourceDate.cmake) are given the same date, so that a plain
# `cmake --build` and `cpack` take it too. A new commit configures again at
# the next build, and only the files that compile the date in are compiled
# again.

set(QUILLMARK_FALLBACK_SOURCE_DATE_EPOCH 1767225600)

# quillmark_find_source_date_epoch(<epoch var> <origin var> <source dir>)
function(quillmark_find_source_date_epoch epochVariable originVariable sourceDir)
    if(NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
        if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds since 1970")
        endif()
        set(${epochVariable} "$ENV{SOURCE_DATE_EPOCH}" PARENT_SCOPE)
        set(${originVariable} "the environment" PARENT_SCOPE)
        return()
    endif()

    find_program(QUILLMARK_GIT git)
    if(QUILLMARK_GIT AND EXISTS "${sourceDir}/.git")
        # A checkout owned by another account (root building a user's clone)
        # is still read.
        execute_process(COMMAND "${QUILLMARK_GIT}" -c "safe.directory=${sourceDir}" -C "${sourceDir}" log -1 --format=%ct
                        OUTPUT_VARIABLE commitTime ERROR_VARIABLE gitError RESULT_VARIABLE gitFailed
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(NOT gitFailed AND commitTime MATCHES "^[0-9]+$")
            set(${epochVariable} "${commitTime}" PARENT_SCOPE)
            set(${originVariable} "the last commit" PARENT_SCOPE)
            return()
        endif()
        string(STRIP "${gitError}" gitError)
        message(NOTICE "git cannot read the last commit's date (${gitError})")
    endif()

    set(archived "")
    if(EXISTS "${sourceDir}/cmake/source-date-epoch.txt")
        file(STRINGS "${sourceDir}/cmake/source-date-epoch.txt" archived LIMIT_COUNT 1)
    endif()
    if(archived MATCHES "^[0-9]+$")
        set(${epochVariable} "${archived}" PARENT_SCOPE)
        set(${originVariable} "the commit this archive was made from" PARENT_SCOPE)
        return()
    endif()

    message(NOTICE "No git history in ${sourceDir}: every date in the build and the package is "
                   "1 January 2026, 00:00 UTC. Set SOURCE_DATE_EPOCH to choose another.")
    set(${epochVariable} "${QUILLMARK_FALLBACK_SOURCE_DATE_EPOCH}" PARENT_SCOPE)
    set(${originVariable} "the fixed fallback" PARENT_SCOPE)
endfunction()

quillmark_find_source_date_epoch(QUILLMARK_SOURCE_DATE_EPOCH QUILLMARK_SOURCE_DATE_ORIGIN "${PROJECT_SOURCE_DIR}")
set(ENV{SOURCE_DATE_EPOCH} "${QUILLMARK_SOURCE_DATE_EPOCH}")
string(TIMESTAMP quillmarkSourceDate "%Y-%m-%d %H:%M:%S UTC" UTC)
message(STATUS "Dates in the build and the package: ${quillmarkSourceDate} (${QUILLMARK_SOURCE_DATE_EPOCH}), from ${QUILLMARK_SOURCE_DATE_ORIGIN}")

# Written only when it changes: the objects that compile the date in depend
# on it, and are compiled again only then.
set(QUILLMARK_SOURCE_DATE_FILE "${CMAKE_BINARY_DIR}/source-date-epoch")
file(CONFIGURE OUTPUT "${QUILLMARK_SOURCE_DATE_FILE}" CONTENT "${QUILLMARK_SOURCE_DATE_EPOCH}\n")

# A commit, checkout or reset moves HEAD and appends to its log: configure again.
if(QUILLMARK_SOURCE_DATE_ORIGIN STREQUAL "the last commit")
    execute_process(COMMAND "${QUILLMARK_GIT}" -c "safe.directory=${PROJECT_SOURCE_DIR}" -C "${PROJECT_SOURCE_DIR}"
                            rev-parse --path-format=absolute --git-path HEAD --git-path logs/HEAD
                    OUTPUT_VARIABLE headFiles OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" headFiles "${headFiles}")
    foreach(headFile IN LISTS headFiles)
        if(EXISTS "${headFile}")
            set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${headFile}")
        endif()
    endforeach()
endif()

# JUCE compiles __DATE__ and __TIME__ into juce_core; every directory whose
# targets compile that file (known once all are added) recompiles it when
# the date changes.
function(quillmark_recompile_on_source_date_change)
    set(dateSource "${JUCE_SOURCE_DIR}/modules/juce_core/juce_core_CompilationTime.cpp")
    set(directories "${CMAKE_SOURCE_DIR}")
    set(pending "${CMAKE_SOURCE_DIR}")
    while(pending)
        list(POP_FRONT pending directory)
        get_property(children DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
        list(APPEND directories ${children})
        list(APPEND pending ${children})
    endwhile()
    set_source_files_properties("${dateSource}" DIRECTORY ${directories}
                                PROPERTIES OBJECT_DEPENDS "${QUILLMARK_SOURCE_DATE_FILE}")
endfunction()
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL quillmark_recompile_on_source_date_change)
