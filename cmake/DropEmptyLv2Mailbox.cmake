# cmake -DBUNDLE=<dir.lv2> -P DropEmptyLv2Mailbox.cmake
#
# With no maker's e-mail, JUCE's LV2 description names the maintainer's
# mailbox as <>, which resolves to the description file itself: hosts would
# show a file path as the author's e-mail. The line is left out instead.
set(file "${BUNDLE}/dsp.ttl")
if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no ${file}")
endif()
file(READ "${file}" text)
string(REGEX REPLACE "\n[\t ]*foaf:mbox <> ;" "" fixed "${text}")
if(NOT fixed STREQUAL text)
    file(WRITE "${file}" "${fixed}")
endif()
