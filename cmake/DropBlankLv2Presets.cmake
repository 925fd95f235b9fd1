# cmake -DBUNDLE=<dir.lv2> -P DropBlankLv2Presets.cmake
#
# JUCE publishes every program as an LV2 preset, the single unnamed one too:
# hosts list it as an empty entry that does nothing. Presets without a label
# are left out of the bundle's manifest; the plug-in's program is unchanged.
set(file "${BUNDLE}/manifest.ttl")
if(NOT EXISTS "${file}")
    message(FATAL_ERROR "no ${file}")
endif()
file(READ "${file}" text)
string(REGEX REPLACE
    "<[^<>\n]*>\n\ta pset:Preset ;\n\tlv2:appliesTo <[^<>\n]*> ;\n\trdfs:label \"\" ;\n\tstate:state \\[[^\n]*\\] \\.\n\n?"
    "" fixed "${text}")
if(NOT fixed STREQUAL text)
    file(WRITE "${file}" "${fixed}")
endif()
