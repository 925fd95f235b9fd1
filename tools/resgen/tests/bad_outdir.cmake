# resgen must refuse an unusable output directory with one clear line and a
# non-zero exit, and must not leave temporary or partial files behind.
cmake_policy(SET CMP0007 NEW)
foreach(var RESGEN WORKDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "bad_outdir.cmake needs -D${var}=...")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}/blocked")
file(WRITE "${WORKDIR}/plainfile" "x")
# The second set's folder is taken by a file: the first set is written, then
# resgen has to stop cleanly.
file(WRITE "${WORKDIR}/blocked/glimmerfret" "x")

# arguments (comma separated) | expected exit | what stderr must say
set(cases
  "|2|^usage: resgen OUTDIR$"
  "${WORKDIR}/plainfile|1|^resgen: error: [^\n]*plainfile exists and is not a directory$"
  "${WORKDIR}/plainfile/sub|1|^resgen: error: [^\n]*plainfile/sub[^\n]*$"
  "${WORKDIR}/blocked|1|^resgen: error: [^\n]*glimmerfret[^\n]*$")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 args)
  list(GET parts 1 want)
  list(GET parts 2 pattern)
  string(REPLACE "," ";" args "${args}")
  execute_process(COMMAND "${RESGEN}" ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${err}" err)
  if(NOT rc STREQUAL want)
    string(APPEND failures "\n  resgen ${args}: exit '${rc}', expected ${want}")
  endif()
  if(NOT err MATCHES "${pattern}")
    string(APPEND failures "\n  resgen ${args}: stderr '${err}' does not match '${pattern}'")
  endif()
endforeach()

file(GLOB_RECURSE leftovers "${WORKDIR}/*.tmp")
if(leftovers)
  string(APPEND failures "\n  temporary files left behind: ${leftovers}")
endif()
if(failures)
  message(FATAL_ERROR "resgen mishandled a bad output directory:${failures}")
endif()
