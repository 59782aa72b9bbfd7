# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it: the
# launcher and its window module, its desktop entry, its icon in the desktop's icon theme, its AppStream metadata, its manual
# page, and its changelog and copyright file.
# Nothing else is installed: the disc tool, the test fixtures and the stand-in game builder stay
# in the build.
include(GNUInstallDirs)

set(QUARN_APP_ID io.quarn.launcher)
install(TARGETS quarn-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT WIN32)
  # The window module, where the launcher looks for it: lib/quarn-launcher beside bin/ (a private
  # module, as Debian keeps them).
  install(TARGETS quarn_window_gtk LIBRARY DESTINATION lib/quarn-launcher)
  # As Debian builds its own: the whole offset table read-only once the launcher has started, and no
  # compiler notes in the installed executable and module.
  target_link_options(quarn-launcher PRIVATE LINKER:-z,relro,-z,now)
  target_link_options(quarn_window_gtk PRIVATE LINKER:-z,relro,-z,now)
  foreach(installed "${CMAKE_INSTALL_BINDIR}/quarn-launcher" "lib/quarn-launcher/quarn-window-gtk.so")
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${installed}\"
                    COMMAND_ERROR_IS_FATAL ANY)")
  endforeach()
endif()
# The desktop entry and the AppStream metadata carry their fields in the launcher's languages too,
# merged by msgfmt from the same catalogues the executable carries.
find_program(QUARN_MSGFMT msgfmt REQUIRED)
file(GLOB catalogue_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/po/*.po")
set(desktop_entry "${PROJECT_BINARY_DIR}/packaging/${QUARN_APP_ID}.desktop")
add_custom_command(OUTPUT "${desktop_entry}"
  COMMAND ${QUARN_MSGFMT} --desktop --template=${PROJECT_SOURCE_DIR}/packaging/${QUARN_APP_ID}.desktop
          -d ${PROJECT_SOURCE_DIR}/po -o "${desktop_entry}"
  DEPENDS "${PROJECT_SOURCE_DIR}/packaging/${QUARN_APP_ID}.desktop" ${catalogue_sources}
          "${PROJECT_SOURCE_DIR}/po/LINGUAS"
  COMMENT "Translating the desktop entry"
  VERBATIM)
install(FILES "${desktop_entry}" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The version is written once, in project(); the release's date is that of the changelog's newest
# entry, whose version the install test holds to the project's.
set(changelog "${PROJECT_SOURCE_DIR}/packaging/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${changelog}")
file(STRINGS "${changelog}" trailers REGEX "^ -- ")
list(GET trailers 0 newest)
if(NOT newest MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry's trailer has no date: ${newest}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(month_names January February March April May June July August September October November December)
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
  message(FATAL_ERROR "packaging/changelog: the newest entry's trailer has no month: ${newest}")
endif()
list(GET month_names ${month} month_name)
math(EXPR month "${month} + 1")
foreach(part month day)
  string(LENGTH "${${part}}" digits)
  if(digits EQUAL 1)
    set(${part} "0${${part}}")
  endif()
endforeach()
set(QUARN_RELEASE_DATE "${year}-${month}-${day}")
set(QUARN_RELEASE_MONTH "${month_name} ${year}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/${QUARN_APP_ID}.metainfo.xml.in"
               "${PROJECT_BINARY_DIR}/packaging/untranslated/${QUARN_APP_ID}.metainfo.xml" @ONLY)
set(metainfo "${PROJECT_BINARY_DIR}/packaging/${QUARN_APP_ID}.metainfo.xml")
add_custom_command(OUTPUT "${metainfo}"
  COMMAND ${QUARN_MSGFMT} --xml --template=${PROJECT_BINARY_DIR}/packaging/untranslated/${QUARN_APP_ID}.metainfo.xml
          -d ${PROJECT_SOURCE_DIR}/po -o "${metainfo}"
  DEPENDS "${PROJECT_BINARY_DIR}/packaging/untranslated/${QUARN_APP_ID}.metainfo.xml" ${catalogue_sources}
          "${PROJECT_SOURCE_DIR}/po/LINGUAS"
  COMMENT "Translating the AppStream metadata"
  VERBATIM)
add_custom_target(translated_install_files ALL DEPENDS "${desktop_entry}" "${metainfo}")
configure_file("${PROJECT_SOURCE_DIR}/packaging/quarn-launcher.1.in" "${PROJECT_BINARY_DIR}/packaging/quarn-launcher.1"
               @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/packaging/${QUARN_APP_ID}.metainfo.xml"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256 512)
  install(FILES "${PROJECT_SOURCE_DIR}/assets/icon/png/${size}.png"
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${QUARN_APP_ID}.png)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/assets/icon/${QUARN_APP_ID}.svg"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The manual page and the changelog are installed compressed, as Debian's policy asks.
find_program(QUARN_GZIP gzip REQUIRED)
foreach(doc "${PROJECT_BINARY_DIR}/packaging/quarn-launcher.1" "${changelog}")
  get_filename_component(name "${doc}" NAME)
  set(packed "${PROJECT_BINARY_DIR}/packaging/${name}.gz")
  add_custom_command(OUTPUT "${packed}"
    COMMAND ${QUARN_GZIP} -9n -c "${doc}" > "${packed}"
    DEPENDS "${doc}")
  list(APPEND packed_docs "${packed}")
endforeach()
add_custom_target(quarn_packed_docs ALL DEPENDS ${packed_docs})
add_dependencies(quarn-launcher quarn_packed_docs)
install(FILES "${PROJECT_BINARY_DIR}/packaging/quarn-launcher.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES "${PROJECT_BINARY_DIR}/packaging/changelog.gz" "${PROJECT_SOURCE_DIR}/packaging/copyright"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quarn-launcher)

# The Debian package: `cpack -G DEB` in a build configured with -DQUARN_TESTING=OFF.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quarn-launcher)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quarn Launcher developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher for the native PC port of Velmora")
set(CPACK_PACKAGE_DESCRIPTION
    "Takes the disc image of your own copy of the Wii game Velmora, checks that\n"
    "it is one of the two supported releases, extracts the game files, has the\n"
    "native PC game built once on your machine by the game builder, and starts\n"
    "it with your settings. Nothing is uploaded and the disc image is never\n"
    "changed.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Quarn Launcher developers <launcher@quarn.io>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": that section is for packages whose programs are games in /usr/games.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the packages of the libraries the executable and its window module link, as
# dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The game builder runs on Python; folders open in the desktop's file manager through xdg-open.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A testing build carries test seams (a replaceable release table, scripted dialogs) that must never
# reach a player: its cpack configuration only refuses.
if(QUARN_TESTING)
  file(WRITE "${PROJECT_BINARY_DIR}/CPackConfig.cmake"
       "message(FATAL_ERROR \"This is a testing build (QUARN_TESTING=ON): its launcher carries test seams and is "
       "never packaged. Package a build configured with -DQUARN_TESTING=OFF (scripts/package.sh).\")\n")
else()
  include(CPack)
endif()
