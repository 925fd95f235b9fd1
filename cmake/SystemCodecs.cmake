# Debian's JUCE has its bundled FLAC and Ogg Vorbis code removed, so every
# target that compiles juce_audio_formats links the system codecs instead.
# Upstream JUCE (macOS) bundles them and needs nothing here.
add_library(quillmark_system_codecs INTERFACE)

if(NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QUILLMARK_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
    target_link_libraries(quillmark_system_codecs INTERFACE PkgConfig::QUILLMARK_CODECS)
endif()
