# quillmark_add_deliverable(<packaging file>)
#
# Builds one deliverable from the shared plug-in sources. The packaging file
# sets the plug-in name, the resource folder, the formats and the editor's
# velocity behaviour; everything else is the same source tree.
#
# For each deliverable <T> this gives:
#   <T>            JUCE's shared-code static library (processor, editor); JUCE
#                  itself comes from cmake/JuceLibraries.cmake's libraries
#   <T>_VST3 ...   the format targets JUCE makes for this platform (<T>_LV2,
#                  <T>_Standalone where the packaging file asks for them)
#   <T>Resources   the embedded recordings and picture
#   quillmark_link_deliverable(<target> <T>)  lets a test or tool use <T>'s code
set(QUILLMARK_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")

function(quillmark_add_deliverable packagingFile)
    include("${QUILLMARK_ROOT}/${packagingFile}")
    set(target ${DELIVERABLE_TARGET})

    if(APPLE)
        set(formats ${DELIVERABLE_MAC_FORMATS})
    else()
        set(formats ${DELIVERABLE_FORMATS})
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${DELIVERABLE_PLUGIN_NAME}"
        PLUGIN_NAME "${DELIVERABLE_PLUGIN_NAME}"
        BUNDLE_ID "${DELIVERABLE_BUNDLE_ID}"
        FORMATS ${formats}
        IS_SYNTH TRUE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE
        ${DELIVERABLE_EXTRA_SETTINGS})

    set(resourceDir "${QUILLMARK_ROOT}/${DELIVERABLE_RESOURCE_DIR}")
    quillmark_add_resources(${target}Resources
        "${resourceDir}/gayageumC3.wav"
        "${resourceDir}/GayageumC3v1.wav"
        "${resourceDir}/gayageumC4.wav"
        "${resourceDir}/GayageumC4v1.wav"
        "${resourceDir}/background.png")

    set(pluginSources
        "${QUILLMARK_ROOT}/plugin/PluginProcessor.cpp"
        "${QUILLMARK_ROOT}/plugin/AllocationFreeSynthesiser.cpp"
        "${QUILLMARK_ROOT}/plugin/PluginEditor.cpp")
    target_sources(${target} PRIVATE ${pluginSources})
    target_include_directories(${target} PUBLIC "${QUILLMARK_ROOT}/plugin")

    if(QUILLMARK_FUZZ_COVERAGE_FLAGS)
        set_source_files_properties(${pluginSources} PROPERTIES COMPILE_OPTIONS "${QUILLMARK_FUZZ_COVERAGE_FLAGS}")
    endif()

    target_compile_definitions(${target} PUBLIC
        QUILLMARK_EDITOR_READS_LAST_VELOCITY=${DELIVERABLE_EDITOR_READS_LAST_VELOCITY})

    # JUCE's modules come compiled; juce_add_plugin's own link to
    # juce_audio_plugin_client brings only their headers now.
    quillmark_juce_plugin_library(${target} juceLibrary)
    target_link_libraries(${target}
        PRIVATE
            ${target}Resources
            ${juceLibrary}
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)

    # Debian's JUCE defines a default LV2 URI (the bare plug-in name, which the
    # LV2 wrapper refuses) before JUCE's generated one is read, so the URI goes
    # on the compile line of the shared code and of the wrappers too.
    if("LV2" IN_LIST formats)
        get_target_property(lv2Uri ${target} JUCE_LV2URI)
        target_compile_definitions(${target} PUBLIC "JucePlugin_LV2URI=\"${lv2Uri}\"")

        # The editor keeps one size, so the UI offers no deprecated ui:resize
        # extension data (patches/juce/0008).
        target_compile_definitions(${target}_LV2 PRIVATE JUCE_LV2_UI_FIXED_SIZE=1)

        # Runs after JUCE's step that writes the bundle's Turtle files.
        add_custom_command(TARGET ${target}_LV2 POST_BUILD
            COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${target}_LV2>"
                    "-DVERSION=${PROJECT_VERSION}" "-DLICENSE=${QUILLMARK_LICENSE_URI}"
                    "-DMAINTAINER_MAIL=${QUILLMARK_MAINTAINER_MAIL}"
                    -P "${QUILLMARK_ROOT}/cmake/DescribeLv2Bundle.cmake"
            COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=$<TARGET_FILE_DIR:${target}_LV2>"
                    -P "${QUILLMARK_ROOT}/cmake/DropBlankLv2Presets.cmake"
            VERBATIM)
    endif()

    # The standalone app offers JACK besides ALSA when JACK's headers are here;
    # JUCE opens libjack at run time, so nothing more is linked. The device code
    # sits in JUCE's base library, which may serve more than this deliverable:
    # it names the JACK client after the one deliverable with an app.
    if("Standalone" IN_LIST formats AND NOT APPLE)
        pkg_check_modules(QUILLMARK_JACK QUIET jack)
        if(QUILLMARK_JACK_FOUND)
            quillmark_juce_base_library(${target} juceBase)
            get_target_property(jackClient ${juceBase} QUILLMARK_JACK_CLIENT)
            if(jackClient)
                message(FATAL_ERROR "${target}: JUCE's base library already names its JACK client ${jackClient}; "
                                    "a second standalone app needs a JUCE library of its own")
            endif()
            set_target_properties(${juceBase} PROPERTIES QUILLMARK_JACK_CLIENT "${DELIVERABLE_PLUGIN_NAME}")
            target_compile_definitions(${juceBase} PUBLIC
                JUCE_JACK=1
                "JUCE_JACK_CLIENT_NAME=\"${DELIVERABLE_PLUGIN_NAME}\"")
            target_include_directories(${juceBase} PRIVATE ${QUILLMARK_JACK_INCLUDE_DIRS})
        else()
            message(STATUS "${target}: no JACK development files, the standalone app offers ALSA only")
        endif()
    endif()

    # The app is our own around JUCE's plug-in holder and window: its command
    # line, and a window that says why it is silent and takes a lost device back.
    if(TARGET ${target}_Standalone)
        target_sources(${target}_Standalone PRIVATE
            "${QUILLMARK_ROOT}/plugin/standalone/StandaloneApp.cpp"
            "${QUILLMARK_ROOT}/plugin/standalone/AudioOutputKeeper.cpp")
        target_compile_definitions(${target}_Standalone PRIVATE
            JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=1
            JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT=1)
    endif()

    # Each plug-in binary exports its format's entry points and nothing else:
    # libstdc++'s templates keep default visibility under -fvisibility=hidden,
    # and any name left global can bind to another plug-in's in the same host.
    if(NOT APPLE AND NOT WIN32)
        foreach(format VST3 LV2)
            if(TARGET ${target}_${format})
                string(TOLOWER ${format} mapName)
                set(map "${QUILLMARK_ROOT}/cmake/exports/${mapName}.map")
                target_link_options(${target}_${format} PRIVATE "LINKER:--version-script=${map}")
                set_property(TARGET ${target}_${format} APPEND PROPERTY LINK_DEPENDS "${map}")
            endif()
        endforeach()
    endif()

    # A sanitized plug-in module takes the sanitizer runtime from the process
    # that loads it, so JUCE's --no-undefined cannot hold for it.
    foreach(module ${target}_VST3 ${target}_LV2)
        if(QUILLMARK_SANITIZE AND TARGET ${module})
            target_link_options(${module} PRIVATE "LINKER:-z,undefs")
        endif()
    endforeach()
endfunction()

# Gives <consumer> the headers, definitions and compiled code of a deliverable's
# shared code without compiling the JUCE modules again.
function(quillmark_link_deliverable consumer deliverable)
    target_include_directories(${consumer} PRIVATE
        $<TARGET_PROPERTY:${deliverable},INCLUDE_DIRECTORIES>
        $<TARGET_PROPERTY:${deliverable}Resources,INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${consumer} PRIVATE
        $<TARGET_PROPERTY:${deliverable},COMPILE_DEFINITIONS>)
    target_link_libraries(${consumer} PRIVATE ${deliverable} ${deliverable}Resources)
endfunction()
