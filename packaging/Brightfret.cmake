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
    COMPANY_NAME "Quillmark"
    COMPANY_WEBSITE "https://quillmark.example"
    COMPANY_EMAIL ""
    PLUGIN_MANUFACTURER_CODE Manu
    PLUGIN_CODE Sjd6
    VERSION 1.0.0
    VST3_CATEGORIES Instrument Synth
    LV2URI "https://quillmark.example/plugins/brightfret")
