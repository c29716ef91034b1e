# Installing Mirvane like any desktop app (freedesktop conventions), and the Debian package.
#
#   bin/mirvane-desktop
#   share/applications/com.brinvoss.mirvane.desktop
#   share/metainfo/com.brinvoss.mirvane.metainfo.xml
#   share/icons/hicolor/{16x16,...,512x512}/apps/com.brinvoss.mirvane.png  (art/render)
#   share/icons/hicolor/scalable/apps/com.brinvoss.mirvane.svg             (art/icon.svg)
#   share/man/man1/mirvane-desktop.1.gz
#   share/doc/mirvane-desktop/{copyright,changelog.gz}
#
# `cmake --install build [--prefix DIR]` (DESTDIR works too) installs these; `cpack` in the
# build folder (./dev package) makes build/mirvane-desktop_VERSION_ARCH.deb of them, its
# dependencies found by dpkg-shlibdeps. The version is project(VERSION) everywhere.
if(APPLE OR NOT UNIX)
  return()
endif()
include(GNUInstallDirs)

set(MIRVANE_APP_ID com.brinvoss.mirvane)
# Change with the version: the release date of PROJECT_VERSION (metainfo, man page, changelog).
set(MIRVANE_RELEASE_DATE 2026-12-12)
set(MIRVANE_MAINTAINER "Brinvoss <mirvane@brinvoss.com>")
set(MIRVANE_SCREENSHOT_URL "https://get.brinvoss.com/mirvane/screenshots/main.png")

# Directories in the package are 0755 whatever the umask of the machine that builds it.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Generated at configure time (configure_file reruns when an input changes); gzip -n keeps
# names and times out, so the files are the same on every build.
find_program(GZIP_TOOL gzip REQUIRED)
execute_process(COMMAND date -u -R -d ${MIRVANE_RELEASE_DATE}
                OUTPUT_VARIABLE MIRVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
set(MIRVANE_DATA_DIR ${CMAKE_BINARY_DIR}/data)
configure_file(data/${MIRVANE_APP_ID}.metainfo.xml.in ${MIRVANE_DATA_DIR}/${MIRVANE_APP_ID}.metainfo.xml @ONLY)
configure_file(data/mirvane-desktop.1.in ${MIRVANE_DATA_DIR}/mirvane-desktop.1 @ONLY)
configure_file(data/deb/changelog.in ${MIRVANE_DATA_DIR}/changelog @ONLY)
foreach(file mirvane-desktop.1 changelog)
  execute_process(COMMAND ${GZIP_TOOL} -9nkf ${MIRVANE_DATA_DIR}/${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()

install(TARGETS mirvane-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES data/${MIRVANE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MIRVANE_DATA_DIR}/${MIRVANE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES art/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${MIRVANE_APP_ID}.svg)
install(FILES ${MIRVANE_DATA_DIR}/mirvane-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/deb/copyright ${MIRVANE_DATA_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package: CPack's DEB generator. dpkg-shlibdeps turns the shared libraries the
# program links into Depends; xdg-open (xdg-utils) opens links in the browser.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Brinvoss)
set(CPACK_PACKAGE_CONTACT ${MIRVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop window of tarnix, a web service on your own computer")
set(CPACK_PACKAGE_DESCRIPTION [[
Mirvane is the desktop window of tarnix, a web service that runs on your own
computer. The window serves nothing itself: it finds the tarnix tool, attaches
to a tarnix server that is already running or starts one, waits until it
answers, and shows its page.

Until then, and whenever something fails, it shows a status page that says
why. Links that leave the local server open in the web browser.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS xdg-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_THREADS 0)
include(CPack)
