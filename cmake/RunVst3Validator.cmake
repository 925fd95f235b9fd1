# Runs Steinberg's VST3 validator on a bundle and checks its summary
# (cmake -P, from CTest):
#
#   VALIDATOR         the validator executable
#   BUNDLE            the .vst3 bundle
#   MODE              "normal" or "extensive" (-e)
#   EXPECTED_TESTS    how many tests the validator must run in that mode
#   EXPECTED_FAILURES ";"-separated names of the tests that are allowed to fail
#
# Any other failure, a different number of tests, or a summary that never
# comes (a crash) fails with the validator's own lines.
cmake_minimum_required(VERSION 3.22)

foreach(var VALIDATOR BUNDLE MODE EXPECTED_TESTS)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "RunVst3Validator: ${var} is required")
    endif()
endforeach()

if(NOT EXISTS "${VALIDATOR}")
    message(FATAL_ERROR "no VST3 validator at '${VALIDATOR}': run scripts/bootstrap.sh --validator, then configure again")
endif()
if(NOT IS_DIRECTORY "${BUNDLE}")
    message(FATAL_ERROR "no VST3 bundle at ${BUNDLE}")
endif()

set(arguments "")
if(MODE STREQUAL "extensive")
    set(arguments -e)
elseif(NOT MODE STREQUAL "normal")
    message(FATAL_ERROR "RunVst3Validator: MODE must be normal or extensive, not '${MODE}'")
endif()

execute_process(
    COMMAND "${VALIDATOR}" ${arguments} "${BUNDLE}"
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE exitCode)

# The validator writes "[Test name]", its messages, then "[Succeeded]" or
# "[XXXXXXX Failed]"; a failed test's block is kept to be shown.
# Brackets would stop CMake's list splitting, so they stand in as <: and :>.
string(REPLACE ";" "," text "${output}")
string(REPLACE "[" "<:" text "${text}")
string(REPLACE "]" ":>" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

set(currentTest "")
set(currentBlock "")
set(failedTests "")
set(failedBlocks "")
set(summary "")
foreach(line IN LISTS lines)
    if(line MATCHES "^<:(Succeeded|XXXXXXX Failed):>$")
        if(CMAKE_MATCH_1 STREQUAL "XXXXXXX Failed")
            list(APPEND failedTests "${currentTest}")
            string(APPEND failedBlocks "${currentBlock}${line}\n")
        endif()
        set(currentTest "")
        set(currentBlock "")
    elseif(line MATCHES "^<:(.+):>$")
        set(currentTest "${CMAKE_MATCH_1}")
        set(currentBlock "${line}\n")
    elseif(line MATCHES "^Result: ([0-9]+) tests passed, ([0-9]+) tests failed")
        set(summary "${line}")
        set(passed ${CMAKE_MATCH_1})
        set(failed ${CMAKE_MATCH_2})
    elseif(NOT currentTest STREQUAL "")
        string(APPEND currentBlock "${line}\n")
    endif()
endforeach()

if(summary STREQUAL "")
    string(LENGTH "${output}" length)
    if(length GREATER 4000)
        math(EXPR start "${length} - 4000")
        string(SUBSTRING "${output}" ${start} -1 output)
    endif()
    message(NOTICE "${output}")
    message(FATAL_ERROR "the VST3 validator (${MODE}) ended without a summary (exit: ${exitCode}); its last lines are above")
endif()

math(EXPR total "${passed} + ${failed}")
set(problems "")
if(NOT total EQUAL EXPECTED_TESTS)
    string(APPEND problems "ran ${total} tests where ${EXPECTED_TESTS} were expected; ")
endif()

set(unexpected ${failedTests})
if(EXPECTED_FAILURES)
    list(REMOVE_ITEM unexpected ${EXPECTED_FAILURES})
endif()
if(unexpected)
    string(REPLACE ";" ", " names "${unexpected}")
    string(APPEND problems "unexpected failures: ${names}; ")
endif()

list(LENGTH failedTests numFailedNames)
if(NOT numFailedNames EQUAL failed)
    string(APPEND problems "the summary counts ${failed} failures but ${numFailedNames} failed blocks were found; ")
endif()

foreach(name IN LISTS EXPECTED_FAILURES)
    if(NOT name IN_LIST failedTests)
        string(APPEND problems "'${name}' passed, although it is expected to fail (update the expectation); ")
    endif()
endforeach()

string(REPLACE "<:" "[" failedBlocks "${failedBlocks}")
string(REPLACE ":>" "]" failedBlocks "${failedBlocks}")
string(REGEX REPLACE "; $" "" problems "${problems}")
if(NOT problems STREQUAL "")
    message(NOTICE "${failedBlocks}${summary}")
    message(FATAL_ERROR "VST3 validator (${MODE}): ${problems}")
endif()

string(REPLACE ";" ", " allowed "${failedTests}")
message("VST3 validator (${MODE}): ${summary} (expected failure: ${allowed})")
