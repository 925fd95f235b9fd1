# cmake -DBUNDLE=<dir.lv2> -DVERSION=<major.minor.patch> -DLICENSE=<uri>
#       [-DMAINTAINER_MAIL=<address>] -P DescribeLv2Bundle.cmake
#
# Mends the Turtle files JUCE's LV2 wrapper writes, so that LV2's schemas
# accept them and hosts can show who made the plug-in, under which licence,
# and which release it is:
#   dsp.ttl  the plug-in is also a doap:Project (the subject that
#            doap:maintainer and doap:release need), names its licence and
#            its maintainer's mailbox (JUCE writes <>, the file itself), and
#            carries an LV2 version that LV2 reads as a release (below);
#   ui.ttl   ui:noUserResize is a feature and ui:resize is deprecated, so
#            neither is declared as extension data, and options:interface is
#            extension data, not a feature.
# Every edit either applies or finds its result already there; anything else
# (another JUCE writing another text) stops the build and leaves both files
# as they were.
#
# LV2's version: the plug-in URI stands for the major version; an odd minor
# or micro number, or minor 0, marks a development build. JUCE takes the last
# two numbers of the project version, so 1.0.0 reads as an unstable 0.0. Ours
# keeps the order of project versions and stays even:
# minor = 100 x major + 2 x minor, micro = 2 x patch (1.0.0 -> 100.0).
foreach(var BUNDLE VERSION LICENSE)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "DescribeLv2Bundle: -D${var}=... is required")
    endif()
endforeach()

if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "DescribeLv2Bundle: version '${VERSION}' is not major.minor.patch")
endif()
if(CMAKE_MATCH_2 GREATER 49)
    message(FATAL_ERROR "DescribeLv2Bundle: minor version ${CMAKE_MATCH_2} would reach the next major in LV2's numbering")
endif()
math(EXPR lv2Minor "100 * ${CMAKE_MATCH_1} + 2 * ${CMAKE_MATCH_2}")
math(EXPR lv2Micro "2 * ${CMAKE_MATCH_3}")

# replace(<text variable> <file name> <from> <to>): exactly one of the two is there.
function(replace textVar fileName from to)
    set(text "${${textVar}}")
    string(FIND "${text}" "${from}" at)
    if(at GREATER_EQUAL 0)
        string(REPLACE "${from}" "${to}" text "${text}")
        set(${textVar} "${text}" PARENT_SCOPE)
        return()
    endif()
    string(FIND "${text}" "${to}" done)
    if(done LESS 0)
        string(REPLACE "\n" "\\n" shown "${from}")
        string(REPLACE "\t" "\\t" shown "${shown}")
        message(FATAL_ERROR "DescribeLv2Bundle: ${fileName} has no \"${shown}\" (did JUCE's LV2 writer change?)")
    endif()
endfunction()

foreach(name dsp ui)
    if(NOT EXISTS "${BUNDLE}/${name}.ttl")
        message(FATAL_ERROR "DescribeLv2Bundle: no ${BUNDLE}/${name}.ttl")
    endif()
    file(REMOVE "${BUNDLE}/${name}.ttl.new")
    file(READ "${BUNDLE}/${name}.ttl" ${name})
    set(${name}Before "${${name}}")
endforeach()

replace(dsp dsp.ttl "\ta lv2:InstrumentPlugin ;\n"
                    "\ta lv2:InstrumentPlugin , doap:Project ;\n\tdoap:license <${LICENSE}> ;\n")
string(REGEX REPLACE "\tlv2:minorVersion [0-9]+ ;\n\tlv2:microVersion [0-9]+ ;\n"
       "\tlv2:minorVersion ${lv2Minor} ;\n\tlv2:microVersion ${lv2Micro} ;\n" dsp "${dsp}")
string(FIND "${dsp}" "\tlv2:minorVersion ${lv2Minor} ;\n\tlv2:microVersion ${lv2Micro} ;\n" at)
if(at LESS 0)
    message(FATAL_ERROR "DescribeLv2Bundle: dsp.ttl has no lv2:minorVersion and lv2:microVersion (did JUCE's LV2 writer change?)")
endif()
if(DEFINED MAINTAINER_MAIL AND NOT MAINTAINER_MAIL STREQUAL "")
    replace(dsp dsp.ttl "foaf:mbox <> ;" "foaf:mbox <mailto:${MAINTAINER_MAIL}> ;")
else()
    # No mailbox at all rather than one that names the file.
    string(REGEX REPLACE "\n[\t ]*foaf:mbox <> ;" "" dsp "${dsp}")
endif()

replace(ui ui.ttl "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;\n"
                  "\t\topts:interface ;\n")
replace(ui ui.ttl "\t\topts:interface ,\n\t\topts:options ;\n"
                  "\t\topts:options ;\n")

# Both texts are complete before either file changes.
foreach(name dsp ui)
    if(NOT "${${name}}" STREQUAL "${${name}Before}")
        file(WRITE "${BUNDLE}/${name}.ttl.new" "${${name}}")
    endif()
endforeach()
foreach(name dsp ui)
    if(EXISTS "${BUNDLE}/${name}.ttl.new")
        file(RENAME "${BUNDLE}/${name}.ttl.new" "${BUNDLE}/${name}.ttl")
    endif()
endforeach()
