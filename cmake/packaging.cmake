# Debian packages of the program, built by scripts/package with CPack:
#   parlune          the program, its desktop entry and icon under one prefix
#   parlune-service  the same program and files plus the systemd unit parlune.service,
#                    enabled and started by its postinst, disabled by its prerm
# The two carry the same files, so each replaces the other. The package files are named as
# the program's default installer names (parlune_amd64.deb, parlune-service_amd64.deb), so
# an update endpoint that names no file still finds them.

set(PARLUNE_PACKAGE_PREFIX "/opt/parlune" CACHE STRING "Where the packages install the program")
set(_pkg ${CMAKE_SOURCE_DIR}/cmake/packaging)
set(_generated ${CMAKE_BINARY_DIR}/packaging)
configure_file(${_pkg}/parlune.desktop.in ${_generated}/parlune.desktop @ONLY)
configure_file(${_pkg}/parlune.service.in ${_generated}/parlune.service @ONLY)

foreach(_component desktop service)
  install(TARGETS parlune RUNTIME DESTINATION . COMPONENT ${_component})
  install(FILES ${_pkg}/parlune.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT ${_component})
  # The public key updates are checked against; scripts/package puts it here.
  install(FILES ${_generated}/update-key.pem DESTINATION . COMPONENT ${_component} OPTIONAL)
  install(FILES ${_generated}/parlune.desktop DESTINATION share/applications COMPONENT ${_component})
  install(FILES ${_generated}/parlune.desktop DESTINATION /usr/share/applications
          COMPONENT ${_component})
endforeach()
install(FILES ${_generated}/parlune.service DESTINATION /lib/systemd/system COMPONENT service)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlune)
set(CPACK_PACKAGE_VENDOR "Parlune")
set(CPACK_PACKAGE_CONTACT "Parlune maintainers <maintainers@parlune.example>")
set(CPACK_PACKAGE_VERSION ${PARLUNE_APP_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Remote access: see and control another computer")
set(CPACK_PACKAGING_INSTALL_PREFIX ${PARLUNE_PACKAGE_PREFIX})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL desktop service)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium | chromium-browser")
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
    ${_pkg}/service/postinst ${_pkg}/service/prerm ${_pkg}/service/postrm)
set(CPACK_DEBIAN_SERVICE_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
