# Install rules for Brightfret on Linux: the VST3 and LV2 bundles, the
# standalone app (as "brightfret"), its desktop entry and icon.
#
#   cmake --install build                      per user: ~/.vst3, ~/.lv2, ~/.local/bin, ~/.local/share
#   sudo cmake --install build --prefix /usr   for all users: /usr/lib/vst3, /usr/lib/lv2, /usr/bin, /usr/share
#
# Hosts look for plug-ins in fixed folders, not under a prefix: with the
# per-user prefix the bundles go to the user's own plug-in folders, with any
# other prefix to <prefix>/lib/vst3 and <prefix>/lib/lv2. That choice is made
# when installing, so --prefix works without configuring again.
#
# Everything is in the component "brightfret"; "debian" adds the files only a
# package carries (copyright and changelog) and is left out of a plain install.
if(APPLE OR WIN32 OR NOT TARGET Brightfret_VST3 OR NOT TARGET Brightfret_LV2 OR NOT TARGET Brightfret_Standalone)
    return()
endif()

set(QUILLMARK_USER_PREFIX "$ENV{HOME}/.local")
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "${QUILLMARK_USER_PREFIX}" CACHE PATH "Install prefix (default: per user)" FORCE)
endif()

include(GNUInstallDirs)

set(quillmarkAppName brightfret)
set(quillmarkInstallGenerated "${CMAKE_BINARY_DIR}/install")

# The icon is our own background picture, cut down to an application icon.
find_program(QUILLMARK_IMAGEMAGICK NAMES convert magick REQUIRED)
set(quillmarkIcon "${quillmarkInstallGenerated}/${quillmarkAppName}.png")
add_custom_command(OUTPUT "${quillmarkIcon}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${quillmarkInstallGenerated}"
    COMMAND "${QUILLMARK_IMAGEMAGICK}" "${PROJECT_SOURCE_DIR}/resources/brightfret/background.png"
            -resize 256x256 -strip -define png:exclude-chunks=date,time "${quillmarkIcon}"
    DEPENDS "${PROJECT_SOURCE_DIR}/resources/brightfret/background.png"
    COMMENT "Drawing the Brightfret application icon"
    VERBATIM)

configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/brightfret.desktop.in"
               "${quillmarkInstallGenerated}/${quillmarkAppName}.desktop" @ONLY)

# A package's changelog is compressed with the timestamp left out, so it is
# the same at every build.
string(TIMESTAMP quillmarkChangelogDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in"
               "${quillmarkInstallGenerated}/changelog" @ONLY)
set(quillmarkChangelog "${quillmarkInstallGenerated}/changelog.gz")
add_custom_command(OUTPUT "${quillmarkChangelog}"
    COMMAND gzip -9nfk "${quillmarkInstallGenerated}/changelog"
    DEPENDS "${quillmarkInstallGenerated}/changelog"
    VERBATIM)

add_custom_target(BrightfretInstallFiles ALL DEPENDS "${quillmarkIcon}" "${quillmarkChangelog}")

install(PROGRAMS "$<TARGET_FILE:Brightfret_Standalone>"
    DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME ${quillmarkAppName} COMPONENT brightfret)
install(FILES "${quillmarkInstallGenerated}/${quillmarkAppName}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT brightfret)
install(FILES "${quillmarkIcon}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" COMPONENT brightfret)

# The bundles' destinations depend on the prefix given when installing. With
# --strip (cpack strips too) the plug-ins and the app lose their symbols.
install(CODE "
    set(quillmarkUserPrefix [[${QUILLMARK_USER_PREFIX}]])
    if(CMAKE_INSTALL_PREFIX STREQUAL quillmarkUserPrefix)
        set(quillmarkVst3Dir [[$ENV{HOME}/.vst3]])
        set(quillmarkLv2Dir [[$ENV{HOME}/.lv2]])
    else()
        set(quillmarkVst3Dir \"\${CMAKE_INSTALL_PREFIX}/lib/vst3\")
        set(quillmarkLv2Dir \"\${CMAKE_INSTALL_PREFIX}/lib/lv2\")
    endif()
    file(INSTALL DESTINATION \"\${quillmarkVst3Dir}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
         FILES [[$<GENEX_EVAL:$<TARGET_PROPERTY:Brightfret_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>]])
    file(INSTALL DESTINATION \"\${quillmarkLv2Dir}\" TYPE DIRECTORY USE_SOURCE_PERMISSIONS
         FILES [[$<GENEX_EVAL:$<TARGET_PROPERTY:Brightfret_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>]])
    if(CMAKE_INSTALL_DO_STRIP)
        file(GLOB_RECURSE quillmarkBinaries
             \"\$ENV{DESTDIR}\${quillmarkVst3Dir}/Brightfret.vst3/*.so\"
             \"\$ENV{DESTDIR}\${quillmarkLv2Dir}/Brightfret.lv2/*.so\")
        list(APPEND quillmarkBinaries \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${quillmarkAppName}\")
        execute_process(COMMAND [[${CMAKE_STRIP}]] --strip-unneeded \${quillmarkBinaries} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    " COMPONENT brightfret)

install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/copyright" "${quillmarkChangelog}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${quillmarkAppName}" COMPONENT debian EXCLUDE_FROM_ALL)
