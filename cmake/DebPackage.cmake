# A Debian package of Brightfret, made from the install rules of
# cmake/Install.cmake with the system layout (prefix /usr):
#
#   cd build && cpack -G DEB      ->  build/brightfret_<version>_<arch>.deb
#
# The package is reproducible: cpack takes every time it writes (archive
# members, gzip headers, file times) from SOURCE_DATE_EPOCH, which
# cmake/CPackSourceDate.cmake sets to the build's source date unless the
# caller's environment has one.
#
# Its dependencies are worked out from the built binaries (dpkg-shlibdeps),
# plus what JUCE opens at run time and so no linker sees: the X11 libraries,
# without which the app and the plug-ins' editors show no window, and JACK,
# without which the app offers ALSA only.
if(APPLE OR WIN32 OR NOT TARGET Brightfret_VST3 OR NOT TARGET Brightfret_LV2 OR NOT TARGET Brightfret_Standalone)
    return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brightfret)
set(CPACK_PACKAGE_VENDOR "Quillmark")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${QUILLMARK_COMPANY_NAME} <${QUILLMARK_MAINTAINER_MAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sampled gayageum instrument (VST3, LV2 and standalone)")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brightfret plays recordings of a gayageum, the Korean plucked zither with
twelve silk strings, in two velocity layers and two key zones. It comes as
a VST3 and an LV2 instrument plug-in for digital audio workstations and as
a standalone application that plays from MIDI devices and its on-screen
keyboard through ALSA or JACK.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLMARK_COMPANY_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libjack-jackd2-0 | libjack0")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_QUILLMARK_SOURCE_DATE_EPOCH "${QUILLMARK_SOURCE_DATE_EPOCH}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/CPackSourceDate.cmake")
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};brightfret;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
