# Debian packages of the program, built by scripts/package with CPack:
#   parlune          the program under one prefix (/opt/parlune), /usr/bin/parlune, its
#                    desktop entry and icon where desktops look for them
#   parlune-service  the same plus the systemd unit parlune.service (enabled and started by
#                    its postinst, disabled by its prerm) and the tray companion's autostart
#                    entry, so every graphical login gets the service's tray icon
# The two carry the same files, so each replaces the other. The package files are named as
# the program's default installer names (parlune_amd64.deb, parlune-service_amd64.deb), so
# an update endpoint that names no file still finds them.

set(PARLUNE_PACKAGE_PREFIX "/opt/parlune" CACHE STRING "Where the packages install the program")
set(_pkg ${CMAKE_SOURCE_DIR}/cmake/packaging)
set(_generated ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_pkg}/parlune.desktop.in ${_generated}/parlune.desktop @ONLY)
configure_file(${_pkg}/parlune-tray.desktop.in ${_generated}/parlune-tray.desktop @ONLY)
configure_file(${_pkg}/parlune.service.in ${_generated}/parlune.service @ONLY)

# /usr/bin/parlune: the program stays in its prefix (its icons and key are found beside it).
file(MAKE_DIRECTORY ${_generated}/bin)
file(CREATE_LINK ${PARLUNE_PACKAGE_PREFIX}/parlune ${_generated}/bin/parlune SYMBOLIC)

# Debian's documentation of each package: the copyright file and the changelog, compressed
# without a time stamp. A version without a Debian revision is a native package, whose
# changelog is changelog.gz; changelog.Debian.gz otherwise.
string(TIMESTAMP PARLUNE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${_pkg}/changelog.in ${_generated}/changelog @ONLY)
if(PARLUNE_APP_VERSION MATCHES "-")
  set(_changelog_name changelog.Debian.gz)
else()
  set(_changelog_name changelog.gz)
endif()
find_program(PARLUNE_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${_generated}/${_changelog_name}
                   COMMAND ${PARLUNE_GZIP} -9nc ${_generated}/changelog > ${_generated}/${_changelog_name}
                   DEPENDS ${_generated}/changelog VERBATIM)
add_custom_target(parlune_package_docs ALL DEPENDS ${_generated}/${_changelog_name})

foreach(_component desktop service)
  if(_component STREQUAL desktop)
    set(_name parlune)
  else()
    set(_name parlune-service)
  endif()
  install(TARGETS parlune RUNTIME DESTINATION . COMPONENT ${_component})
  # The tray looks for its icon beside the program; desktops in the hicolor theme.
  install(FILES ${_pkg}/parlune.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT ${_component})
  install(FILES ${_pkg}/parlune.svg DESTINATION /usr/share/icons/hicolor/scalable/apps
          COMPONENT ${_component})
  # The public key updates are checked against; scripts/package puts it here.
  install(FILES ${_generated}/update-key.pem DESTINATION . COMPONENT ${_component} OPTIONAL)
  install(FILES ${_generated}/parlune.desktop DESTINATION share/applications COMPONENT ${_component})
  install(FILES ${_generated}/parlune.desktop DESTINATION /usr/share/applications
          COMPONENT ${_component})
  install(FILES ${_generated}/bin/parlune DESTINATION /usr/bin COMPONENT ${_component})
  install(FILES ${_pkg}/copyright ${_generated}/${_changelog_name}
          DESTINATION /usr/share/doc/${_name} COMPONENT ${_component})
  set(PARLUNE_LINTIAN_PACKAGE ${_name})
  configure_file(${_pkg}/lintian-overrides.in ${_generated}/lintian/${_name} @ONLY)
  install(FILES ${_generated}/lintian/${_name} DESTINATION /usr/share/lintian/overrides
          COMPONENT ${_component})
endforeach()
install(FILES ${_generated}/parlune.service DESTINATION /lib/systemd/system COMPONENT service)
install(FILES ${_generated}/parlune-tray.desktop DESTINATION /etc/xdg/autostart COMPONENT service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlune)
set(CPACK_PACKAGE_VENDOR "Parlune")
set(CPACK_PACKAGE_CONTACT "Parlune maintainers <maintainers@parlune.example>")
set(CPACK_PACKAGE_VERSION ${PARLUNE_APP_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${PARLUNE_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop service)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.parlune.example")
# Beyond the shared libraries dpkg-shlibdeps finds: the window is the system's Chromium;
# GStreamer loads the WebRTC elements (bad), the RTP payloaders (good), the base elements
# and libnice's ICE elements at run time; pkexec elevates the package manager for an update
# started from the desktop.
set(_runtime_depends
    "chromium | chromium-browser, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-nice, pkexec")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "${_runtime_depends}")
set(CPACK_DEBIAN_SERVICE_PACKAGE_DEPENDS "${_runtime_depends}, systemd")
# Each package's description: its synopsis, then the extended text (CPack indents it and
# turns an empty line into the paragraph mark).
set(_description_common
    "Parlune shows the screen of another computer, controls its mouse and keyboard,\nexchanges clipboard text and plays its sound. Computers find each other by an\neight-character device code through a signaling server and then connect peer\nto peer over WebRTC. The window is the system's Chromium in app mode.")
set(CPACK_DEBIAN_DESKTOP_DESCRIPTION
    "Remote access: see and control another computer\n${_description_common}\n\nThis package holds the desktop program.")
set(CPACK_DEBIAN_SERVICE_DESCRIPTION
    "Remote access with unattended sessions (background service)\n${_description_common}\n\nThis package adds the background service (systemd unit parlune.service) that\naccepts password-protected unattended sessions, and the tray icon of every\ngraphical login.")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME parlune)
set(CPACK_DEBIAN_DESKTOP_FILE_NAME "parlune_amd64.deb")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONFLICTS parlune-service)
set(CPACK_DEBIAN_DESKTOP_PACKAGE_REPLACES parlune-service)
set(CPACK_DEBIAN_SERVICE_PACKAGE_NAME parlune-service)
set(CPACK_DEBIAN_SERVICE_FILE_NAME "parlune-service_amd64.deb")
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONFLICTS parlune)
set(CPACK_DEBIAN_SERVICE_PACKAGE_REPLACES parlune)
set(CPACK_DEBIAN_SERVICE_PACKAGE_PROVIDES parlune)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_EXTRA
    ${_pkg}/service/postinst ${_pkg}/service/prerm ${_pkg}/service/postrm ${_pkg}/service/conffiles)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
