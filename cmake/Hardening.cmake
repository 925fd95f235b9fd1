# Release builds of what the package ships (the Brightfret plug-ins and app)
# get the hardening that Debian builds its own packages with, as
# dpkg-buildflags gives it with every hardening feature on: fortified C
# library calls, stack protector, format checks, a read-only relocation table
# bound at load time (relro, now), and the app as a position independent
# executable. Optimisation and debug flags stay CMake's.
#
#   QUILLMARK_HARDENING=OFF   leaves them out (e.g. to compare speed)
option(QUILLMARK_HARDENING "Debian's hardening flags on the shipped Release binaries" ON)

if(NOT QUILLMARK_HARDENING OR QUILLMARK_SANITIZE OR APPLE OR WIN32 OR NOT TARGET Brightfret)
    return()
endif()

find_program(QUILLMARK_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT QUILLMARK_DPKG_BUILDFLAGS)
    message(STATUS "dpkg-buildflags not found: the plug-ins are built without Debian's hardening flags")
    return()
endif()

function(quillmark_hardening_flags variable pattern)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            "${QUILLMARK_DPKG_BUILDFLAGS}" --get ${ARGN}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags INCLUDE REGEX "${pattern}")
    set(${variable} ${flags} PARENT_SCOPE)
endfunction()

quillmark_hardening_flags(cppFlags "^-D_FORTIFY_SOURCE=" CPPFLAGS)
quillmark_hardening_flags(cxxFlags "^(-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security)" CXXFLAGS)
quillmark_hardening_flags(ldFlags "^-Wl,-z,(relro|now)$" LDFLAGS)
message(STATUS "Hardening flags for Release builds of Brightfret: ${cppFlags} ${cxxFlags} ${ldFlags}")

# Each flag on its own, for optimised configurations only (fortify needs -O).
foreach(list cppFlags cxxFlags ldFlags)
    list(TRANSFORM ${list} REPLACE "^(.+)$" "$<$<NOT:$<CONFIG:Debug>>:\\1>")
endforeach()

include(CheckPIESupported)
check_pie_supported()

# JUCE's libraries too, as the plug-ins link them; the others that link them
# (Glimmerfret, render, the tests) lose nothing by it.
get_property(juceLibraries GLOBAL PROPERTY QUILLMARK_JUCE_LIBRARIES)
foreach(target Brightfret Brightfret_VST3 Brightfret_LV2 Brightfret_Standalone ${juceLibraries})
    if(NOT TARGET ${target})
        continue()
    endif()
    target_compile_options(${target} PRIVATE ${cppFlags} ${cxxFlags})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
        target_link_options(${target} PRIVATE ${ldFlags})
    endif()
endforeach()

if(TARGET Brightfret_Standalone)
    set_target_properties(Brightfret_Standalone PROPERTIES POSITION_INDEPENDENT_CODE ON)
endif()
