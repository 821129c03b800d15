# Debian package: cpack -G DEB (run in the build directory).
# The version is the project's; the copyright file and the gzipped changelog are
# installed by data/CMakeLists.txt.
set(CPACK_PACKAGE_NAME hushlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hushlink developers")
set(CPACK_PACKAGE_CONTACT "hushlink developers <hushlink@users.noreply.github.com>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE ${HUSHLINK_LICENSE})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop controller for soundcore Bluetooth earbuds")
set(CPACK_PACKAGE_DESCRIPTION
  "hushlink controls soundcore Bluetooth earbuds, headphones and speakers from a
Linux desktop over RFCOMM: batteries, firmware, equalizer presets and the
manual equalizer, noise control, modes and touch-button assignments. It runs
as a window with a device list, settings panels, a packet log and a tray icon,
or as a terminal tool (--cli) for diagnostics and scripting.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bluez, fonts-dejavu-core, libdecor-0-plugin-1-cairo")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xfce4-panel | plasma-workspace | gnome-shell-extension-appindicator")
set(CPACK_STRIP_FILES ON)
# Directories 0755 and control files 0644 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
