# Brightfret: the VST3 deliverable, also built on Linux as an LV2 plug-in and
# a standalone application.
set(DELIVERABLE_TARGET Brightfret)
set(DELIVERABLE_PLUGIN_NAME "Brightfret")
set(DELIVERABLE_RESOURCE_DIR "resources/brightfret")
set(DELIVERABLE_FORMATS VST3 LV2 Standalone)
set(DELIVERABLE_MAC_FORMATS VST3)
# The editor shows the processor's last velocity when it opens.
set(DELIVERABLE_EDITOR_READS_LAST_VELOCITY 1)
set(DELIVERABLE_BUNDLE_ID "com.quillmark.brightfret")
set(DELIVERABLE_EXTRA_SETTINGS
    COMPANY_NAME "${QUILLMARK_COMPANY_NAME}"
    COMPANY_WEBSITE "${QUILLMARK_COMPANY_WEBSITE}"
    COMPANY_EMAIL ""
    PLUGIN_MANUFACTURER_CODE ${QUILLMARK_MANUFACTURER_CODE}
    PLUGIN_CODE ${QUILLMARK_PLUGIN_CODE}
    VERSION ${PROJECT_VERSION}
    VST3_CATEGORIES Instrument Synth
    LV2URI "${QUILLMARK_COMPANY_WEBSITE}/plugins/brightfret")
