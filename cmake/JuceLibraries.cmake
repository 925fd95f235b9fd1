# JUCE compiled once per build folder.
#
# JUCE's modules are INTERFACE targets whose sources compile into every target
# that links them, so each deliverable and the render tool used to compile all
# of JUCE again. Here the module targets keep only their usage requirements
# (headers, JUCE_MODULE_AVAILABLE_*, system libraries) and their sources go
# into a few static libraries, one per distinct JUCE configuration:
#
#   quillmark_juce_base    juce_core up to juce_audio_devices (everything
#                          below juce_audio_processors); set up the same way for
#                          every consumer, so all of them link this one
#   quillmark_juce_plugin  juce_audio_processors and juce_audio_utils without
#                          plug-in hosting: Brightfret and Glimmerfret, and
#                          through them their tests, the bench and the fuzzers
#   quillmark_juce_host    the same two modules hosting VST3 and LV2: render
#
# Hosting takes a library of its own rather than joining the union: a plug-in
# must never host plug-ins, and would carry the VST3 host side and lilv for
# nothing. What the base library holds is harmless for everyone: JACK (only
# the standalone app opens a device; JUCE loads libjack at run time) and
# Debian's hardening flags (the plug-ins ship with them).
#
# Where JUCE reads a plug-in's own settings inside a module (the accessibility
# name on macOS and Windows, the plug-in window code on Windows), each
# deliverable gets its own pair of libraries, compiled with its settings as in
# its shared code; on Linux that code is absent and one set serves both.
#
# Consumers link a library, never a juce:: module target: the module targets
# have no sources left, so JUCE cannot be compiled a second time by accident.

set(QUILLMARK_JUCE_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_SYSTEM_NAME MATCHES ".*BSD")
    set(QUILLMARK_JUCE_PLUGIN_LIBRARY_PER_DELIVERABLE OFF)
else()
    set(QUILLMARK_JUCE_PLUGIN_LIBRARY_PER_DELIVERABLE ON)
endif()

# The JUCE modules reachable from the given ones.
function(_quillmark_juce_module_closure out)
    get_property(juceModules GLOBAL PROPERTY _juce_module_names)
    set(pending ${ARGN})
    set(found "")
    while(pending)
        list(POP_FRONT pending module)
        string(REGEX REPLACE "^juce::" "" module "${module}")
        if(module IN_LIST found OR NOT module IN_LIST juceModules)
            continue()
        endif()
        list(APPEND found ${module})
        get_target_property(dependencies ${module} INTERFACE_LINK_LIBRARIES)
        if(dependencies)
            list(APPEND pending ${dependencies})
        endif()
    endwhile()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

_quillmark_juce_module_closure(quillmarkJuceModules juce_audio_utils juce_audio_plugin_client)
set(QUILLMARK_JUCE_UPPER_MODULES juce_audio_processors juce_audio_utils)
set(QUILLMARK_JUCE_BASE_MODULES ${quillmarkJuceModules})
list(REMOVE_ITEM QUILLMARK_JUCE_BASE_MODULES ${QUILLMARK_JUCE_UPPER_MODULES} juce_audio_plugin_client)

foreach(module IN LISTS quillmarkJuceModules)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    if(NOT sources)
        set(sources "")
    endif()
    set_property(GLOBAL PROPERTY QUILLMARK_JUCE_SOURCES_${module} "${sources}")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
endforeach()

# quillmark_add_juce_library(<name> MODULES <module>... [DEFINITIONS <def>...]
#                            [LINK <target>...])
# A static library of the modules' sources. Its JUCE settings are PUBLIC, so
# that everything compiled against its headers sees JUCE set up as it was.
function(quillmark_add_juce_library name)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS;LINK" ${ARGN})
    add_library(${name} STATIC EXCLUDE_FROM_ALL)
    foreach(module IN LISTS ARG_MODULES)
        get_property(sources GLOBAL PROPERTY QUILLMARK_JUCE_SOURCES_${module})
        target_sources(${name} PRIVATE ${sources})
        target_link_libraries(${name} PUBLIC juce::${module})
    endforeach()
    target_link_libraries(${name}
        PUBLIC
            ${ARG_LINK}
        PRIVATE
            quillmark_system_codecs
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)
    # Debian's JUCE reads PNG and JPEG files with the system's libraries and
    # links them to each JUCE target; here the library that holds juce_graphics.
    if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
        target_link_libraries(${name} PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    endif()
    target_compile_definitions(${name} PUBLIC ${QUILLMARK_JUCE_DEFINITIONS} ${ARG_DEFINITIONS})
    # As JUCE builds a plug-in's shared code: the plug-ins link these.
    set_target_properties(${name} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        VISIBILITY_INLINES_HIDDEN ON
        C_VISIBILITY_PRESET hidden
        CXX_VISIBILITY_PRESET hidden)
    set_property(GLOBAL APPEND PROPERTY QUILLMARK_JUCE_LIBRARIES ${name})
endfunction()

quillmark_add_juce_library(quillmark_juce_base MODULES ${QUILLMARK_JUCE_BASE_MODULES})

quillmark_add_juce_library(quillmark_juce_host
    MODULES ${QUILLMARK_JUCE_UPPER_MODULES}
    DEFINITIONS
        JUCE_PLUGINHOST_VST3=1
        JUCE_PLUGINHOST_LV2=1
    LINK quillmark_juce_base)

# quillmark_juce_plugin_library(<deliverable> <out variable>)
# Names the JUCE library a deliverable's shared code links, making it first
# where each deliverable needs its own.
function(quillmark_juce_plugin_library deliverable out)
    set(definitions JUCE_VST3_CAN_REPLACE_VST2=0)
    if(QUILLMARK_JUCE_PLUGIN_LIBRARY_PER_DELIVERABLE)
        set(library quillmark_juce_plugin_${deliverable})
        if(NOT TARGET ${library})
            quillmark_add_juce_library(${library}_base
                MODULES ${QUILLMARK_JUCE_BASE_MODULES} juce_audio_plugin_client)
            quillmark_add_juce_library(${library}
                MODULES ${QUILLMARK_JUCE_UPPER_MODULES} juce_audio_plugin_client
                DEFINITIONS ${definitions}
                LINK ${library}_base)
            # JUCE compiled as it is inside the deliverable's shared code.
            foreach(part ${library}_base ${library})
                target_compile_definitions(${part} PRIVATE
                    $<TARGET_PROPERTY:${deliverable},COMPILE_DEFINITIONS>)
            endforeach()
        endif()
    else()
        set(library quillmark_juce_plugin)
        if(NOT TARGET ${library})
            quillmark_add_juce_library(${library}
                MODULES ${QUILLMARK_JUCE_UPPER_MODULES}
                DEFINITIONS ${definitions}
                LINK quillmark_juce_base)
        endif()
    endif()
    set(${out} ${library} PARENT_SCOPE)
endfunction()

# quillmark_juce_base_library(<deliverable> <out variable>)
# The library below a deliverable's plug-in library, for settings that go on
# JUCE's lower modules (JACK).
function(quillmark_juce_base_library deliverable out)
    if(QUILLMARK_JUCE_PLUGIN_LIBRARY_PER_DELIVERABLE)
        set(${out} quillmark_juce_plugin_${deliverable}_base PARENT_SCOPE)
    else()
        set(${out} quillmark_juce_base PARENT_SCOPE)
    endif()
endfunction()
