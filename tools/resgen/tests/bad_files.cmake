# soundcheck must turn a damaged or missing WAV into one clear line on
# stderr and a non-zero exit, never a crash or a silent pass.
foreach(var SOUNDCHECK SET_DIR WORKDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "bad_files.cmake needs -D${var}=...")
  endif()
endforeach()
set(source "${SET_DIR}/GayageumC3v1.wav")

file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")

function(first_bytes count out)
  execute_process(COMMAND head -c ${count} "${source}" OUTPUT_FILE "${out}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "could not cut ${source}")
  endif()
endfunction()

first_bytes(1000 "${WORKDIR}/truncated.wav")
first_bytes(30 "${WORKDIR}/headonly.wav")
file(WRITE "${WORKDIR}/text.wav" "this is not audio\n")
file(WRITE "${WORKDIR}/empty.wav" "")
configure_file("${source}" "${WORKDIR}/trailing.wav" COPYONLY)
file(APPEND "${WORKDIR}/trailing.wav" "junk")

# file | what stderr must say
set(cases
  "truncated.wav|RIFF size [0-9]+ does not match file size 1000"
  "headonly.wav|RIFF size [0-9]+ does not match file size 30"
  "text.wav|not a RIFF/WAVE file"
  "empty.wav|too short for a RIFF/WAVE header"
  "trailing.wav|RIFF size [0-9]+ does not match file size [0-9]+ - 8"
  "missing.wav|cannot open")

set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 pattern)
  execute_process(COMMAND "${SOUNDCHECK}" --root 60 "${WORKDIR}/${name}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${err}" err)
  if(NOT rc EQUAL 1)
    string(APPEND failures "\n  ${name}: exit '${rc}', expected 1")
  endif()
  if(NOT err MATCHES "^soundcheck: [^\n]*${name}: ${pattern}[^\n]*$")
    string(APPEND failures "\n  ${name}: stderr was '${err}', expected one line matching '${pattern}'")
  endif()
endforeach()

# The same damage inside a set directory must fail --check and name the file.
file(COPY "${SET_DIR}/" DESTINATION "${WORKDIR}/brokenset")
configure_file("${WORKDIR}/truncated.wav" "${WORKDIR}/brokenset/GayageumC3v1.wav" COPYONLY)
execute_process(COMMAND "${SOUNDCHECK}" --check "${WORKDIR}/brokenset"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "FAIL brokenset/GayageumC3v1.wav: [^\n]*RIFF size")
  string(APPEND failures "\n  --check on a set with a truncated file: exit '${rc}', output:\n${out}${err}")
endif()

if(failures)
  message(FATAL_ERROR "soundcheck mishandled bad input:${failures}")
endif()
