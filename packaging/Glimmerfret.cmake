# Glimmerfret: the Audio Unit (v2) deliverable. The AU wrapper exists only in
# upstream JUCE on macOS; elsewhere the shared code (processor, editor and
# resources) still builds as a library and is tested.
set(DELIVERABLE_TARGET Glimmerfret)
set(DELIVERABLE_PLUGIN_NAME "Glimmerfret")
set(DELIVERABLE_RESOURCE_DIR "resources/glimmerfret")
set(DELIVERABLE_FORMATS "")
set(DELIVERABLE_MAC_FORMATS AU)
# The editor's velocity line keeps 0 in this deliverable.
set(DELIVERABLE_EDITOR_READS_LAST_VELOCITY 0)
set(DELIVERABLE_BUNDLE_ID "com.quillmark.glimmerfret")
set(DELIVERABLE_EXTRA_SETTINGS
    COMPANY_NAME "${QUILLMARK_COMPANY_NAME}"
    PLUGIN_MANUFACTURER_CODE ${QUILLMARK_MANUFACTURER_CODE}
    PLUGIN_CODE ${QUILLMARK_PLUGIN_CODE}
    VERSION ${PROJECT_VERSION}
    AU_MAIN_TYPE kAudioUnitType_MusicDevice
    AU_EXPORT_PREFIX GlimmerfretAU
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE)
