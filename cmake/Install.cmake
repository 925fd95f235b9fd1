# Install rules for Brightfret on Linux: the VST3 and LV2 bundles, the
# standalone app (as "brightfret"), its desktop entry, icons and manual page.
#
#   cmake --install build                      as a user: ~/.vst3, ~/.lv2, ~/.local/bin, ~/.local/share
#   sudo cmake --install build                 as root: /usr/local/lib/vst3, /usr/local/lib/lv2, /usr/local/bin, ...
#   sudo cmake --install build --prefix /usr   /usr/lib/vst3, /usr/lib/lv2, /usr/bin, /usr/share
#
# Without a prefix of its own (CMake's default, /usr/local, left as it is when
# configuring) the place is chosen when installing, from who installs: root
# gets the system-wide /usr/local layout, anyone else their own home
# ($HOME/.local). A build folder may be configured by one account and
# installed by another.
#
# Hosts look for plug-ins in fixed folders, not under a prefix: with the
# per-user prefix ($HOME/.local) the bundles go to the user's own plug-in
# folders, with any other prefix to <prefix>/lib/vst3 and <prefix>/lib/lv2.
#
# Everything is in the component "brightfret"; "debian" adds the files only a
# package carries (copyright and changelog) and is left out of a plain install.
if(APPLE OR WIN32 OR NOT TARGET Brightfret_VST3 OR NOT TARGET Brightfret_LV2 OR NOT TARGET Brightfret_Standalone)
    return()
endif()

# Build folders configured by earlier rules hold the configuring account's
# ~/.local, written as if chosen: it goes back to CMake's default.
get_property(quillmarkPrefixHelp CACHE CMAKE_INSTALL_PREFIX PROPERTY HELPSTRING)
if(quillmarkPrefixHelp STREQUAL "Install prefix (default: per user)")
    set(CMAKE_INSTALL_PREFIX /usr/local CACHE PATH "Install path prefix, prepended onto install directories." FORCE)
    set(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT ON)
endif()

# Remembered at the first configuration, when CMake itself chose the prefix.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(QUILLMARK_INSTALL_TIME_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL
        "The configured prefix that stands for: chosen when installing")
elseif(NOT DEFINED QUILLMARK_INSTALL_TIME_PREFIX)
    set(QUILLMARK_INSTALL_TIME_PREFIX "" CACHE INTERNAL "")
endif()

include(GNUInstallDirs)

set(quillmarkAppName brightfret)
set(quillmarkInstallGenerated "${CMAKE_BINARY_DIR}/install")

# The icon: the zither of our background picture, laid across the square on
# the picture's dark top band, opaque, so that it still reads at menu sizes.
find_program(QUILLMARK_IMAGEMAGICK NAMES convert magick REQUIRED)
set(quillmarkBackground "${PROJECT_SOURCE_DIR}/resources/brightfret/background.png")
set(quillmarkIconSizes 48 128 256)
set(quillmarkIcons "")
foreach(size ${quillmarkIconSizes})
    set(icon "${quillmarkInstallGenerated}/icons/${size}/${quillmarkAppName}.png")
    list(APPEND quillmarkIcons "${icon}")
    # Scaled from the largest, sharpened a little for the small sizes.
    if(size EQUAL 256)
        set(resize "")
    else()
        set(resize -resize ${size}x${size} -unsharp 0x0.6)
    endif()
    add_custom_command(OUTPUT "${icon}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${quillmarkInstallGenerated}/icons/${size}"
        COMMAND "${QUILLMARK_IMAGEMAGICK}"
                ( "${quillmarkBackground}" -crop 600x170+0+0 +repage -background "#241c17" -flatten -resize 256x256! )
                ( "${quillmarkBackground}" -crop 600x100+0+500 +repage -trim +repage -resize 560x140!
                  -background none -rotate -38 -resize 250x250 )
                -gravity center -composite -alpha off ${resize}
                -strip -define png:exclude-chunks=date,time "${icon}"
        DEPENDS "${quillmarkBackground}"
        COMMENT "Drawing the Brightfret application icon (${size} px)"
        VERBATIM)
endforeach()

configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/brightfret.desktop.in"
               "${quillmarkInstallGenerated}/${quillmarkAppName}.desktop" @ONLY)

# A package's changelog and manual page are compressed with the timestamp
# left out, so they are the same at every build. The changelog's date is the
# source date (cmake/SourceDateEpoch.cmake sets SOURCE_DATE_EPOCH, which
# string(TIMESTAMP) follows), not the time of configuring.
string(TIMESTAMP quillmarkChangelogDate "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/changelog.in"
               "${quillmarkInstallGenerated}/changelog" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/linux/brightfret.1.in"
               "${quillmarkInstallGenerated}/${quillmarkAppName}.1" @ONLY)
set(quillmarkChangelog "${quillmarkInstallGenerated}/changelog.gz")
set(quillmarkManPage "${quillmarkInstallGenerated}/${quillmarkAppName}.1.gz")
foreach(compressed "${quillmarkChangelog}" "${quillmarkManPage}")
    string(REGEX REPLACE "\\.gz$" "" plain "${compressed}")
    add_custom_command(OUTPUT "${compressed}"
        COMMAND gzip -9nfk "${plain}"
        DEPENDS "${plain}"
        VERBATIM)
endforeach()

add_custom_target(BrightfretInstallFiles ALL DEPENDS ${quillmarkIcons} "${quillmarkChangelog}" "${quillmarkManPage}")

# First of all rules: the prefix left to the installer becomes the installer's.
install(CODE "
    if(NOT [[${QUILLMARK_INSTALL_TIME_PREFIX}]] STREQUAL \"\" AND CMAKE_INSTALL_PREFIX STREQUAL [[${QUILLMARK_INSTALL_TIME_PREFIX}]])
        execute_process(COMMAND id -u OUTPUT_VARIABLE quillmarkUid OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE quillmarkIdFailed)
        if(quillmarkIdFailed OR NOT quillmarkUid MATCHES \"^[0-9]+\$\")
            message(FATAL_ERROR \"cannot tell who installs ('id -u' failed): give a prefix with --prefix\")
        endif()
        if(NOT quillmarkUid STREQUAL \"0\")
            if(\"\$ENV{HOME}\" STREQUAL \"\" OR NOT IS_ABSOLUTE \"\$ENV{HOME}\")
                message(FATAL_ERROR \"HOME is not set to a folder: give a prefix with --prefix\")
            endif()
            set(CMAKE_INSTALL_PREFIX \"\$ENV{HOME}/.local\")
        endif()
    endif()
    message(STATUS \"Installing Brightfret with the prefix \${CMAKE_INSTALL_PREFIX}\")
    " COMPONENT brightfret)

install(PROGRAMS "$<TARGET_FILE:Brightfret_Standalone>"
    DESTINATION "${CMAKE_INSTALL_BINDIR}" RENAME ${quillmarkAppName} COMPONENT brightfret)
install(FILES "${quillmarkInstallGenerated}/${quillmarkAppName}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" COMPONENT brightfret)
foreach(size ${quillmarkIconSizes})
    install(FILES "${quillmarkInstallGenerated}/icons/${size}/${quillmarkAppName}.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" COMPONENT brightfret)
endforeach()
install(FILES "${quillmarkManPage}"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT brightfret)

# The bundles' destinations depend on the prefix chosen above. With --strip
# (cpack strips too) the plug-ins and the app lose their symbols.
install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"\$ENV{HOME}/.local\")
        set(quillmarkVst3Dir \"\$ENV{HOME}/.vst3\")
        set(quillmarkLv2Dir \"\$ENV{HOME}/.lv2\")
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
        execute_process(COMMAND [[${CMAKE_STRIP}]] --remove-section=.comment --remove-section=.note --strip-unneeded
                        \${quillmarkBinaries} COMMAND_ERROR_IS_FATAL ANY)
    endif()
    " COMPONENT brightfret)

install(FILES "${PROJECT_SOURCE_DIR}/packaging/linux/copyright" "${quillmarkChangelog}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${quillmarkAppName}" COMPONENT debian EXCLUDE_FROM_ALL)
