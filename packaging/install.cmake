# What the release files hold and how CPack makes them; included by the top CMakeLists.txt.
#
# Windows: KORV47xx-<version>-windows-x64.zip and the installer KORV47xx-<version>-win64.exe, both
# with the programs, the user guide, LICENSE.txt and examples/ in one folder (texts with CR LF).
# Linux: korv47xx-<version>-linux-x86_64.tar.gz with the same flat layout plus LICENSE, the manual
# pages and the udev rule (component "archive"), and the Debian package korv47xx_<version>-1_<arch>.deb
# with the usual system layout (component "system", also what a plain "cmake --install" puts under
# its prefix). packaging/cpack-generators.cmake chooses the component and file name of each generator.

set(KORV_GUIDE ${PROJECT_SOURCE_DIR}/packaging/user-guide.txt)
set(KORV_UDEV_RULE ${PROJECT_SOURCE_DIR}/packaging/linux/60-korv47xx.rules)
# Debian wants a name and an address for the package's maintainer.
set(KORV_PACKAGE_CONTACT "KORV47xx maintainers <maintainers@korv47xx.example>"
    CACHE STRING "Maintainer of the release packages")
# The Debian package's own release of this version: one more whenever the package changes and the
# version does not (packaging/linux/changelog.in says what changed).
set(KORV_DEB_RELEASE 3)
include(${CMAKE_CURRENT_LIST_DIR}/documents.cmake)

# The station console, where its header-only libraries were found (station/CMakeLists.txt).
set(KORV_PROGRAMS korv47xx korv47xx-sim)
if(TARGET korv47xx-station)
    list(APPEND KORV_PROGRAMS korv47xx-station)
endif()

if(WIN32)
    install(TARGETS ${KORV_PROGRAMS} RUNTIME DESTINATION .)
    install(FILES ${KORV_DOC_DIR}/user-guide.txt ${KORV_DOC_DIR}/LICENSE.txt DESTINATION .)
    install(DIRECTORY examples DESTINATION .)
else()
    set(doc share/doc/korv47xx)
    install(TARGETS ${KORV_PROGRAMS} RUNTIME DESTINATION bin COMPONENT system)
    install(FILES ${KORV_GUIDE} ${KORV_DOC_DIR}/copyright ${KORV_DOC_DIR}/changelog.Debian.gz
        DESTINATION ${doc} COMPONENT system)
    install(DIRECTORY examples DESTINATION ${doc} COMPONENT system)
    install(FILES ${KORV_DOC_DIR}/korv47xx.1.gz ${KORV_DOC_DIR}/korv47xx-sim.1.gz
        ${KORV_DOC_DIR}/korv47xx-station.1.gz DESTINATION share/man/man1 COMPONENT system)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/lintian-overrides DESTINATION share/lintian/overrides
        RENAME korv47xx COMPONENT system)
    # /usr/lib/udev/rules.d: read by udev on every Debian and Ubuntu release with systemd's udev.
    install(FILES ${KORV_UDEV_RULE} DESTINATION lib/udev/rules.d COMPONENT system)

    install(TARGETS ${KORV_PROGRAMS} RUNTIME DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
    install(FILES ${KORV_GUIDE} ${PROJECT_SOURCE_DIR}/LICENSE ${KORV_UDEV_RULE} ${KORV_DOC_DIR}/korv47xx.1
        ${KORV_DOC_DIR}/korv47xx-sim.1 ${KORV_DOC_DIR}/korv47xx-station.1 DESTINATION . COMPONENT archive
        EXCLUDE_FROM_ALL)
    install(DIRECTORY examples DESTINATION . COMPONENT archive EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME KORV47xx)
set(CPACK_PACKAGE_VENDOR "${KORV_VENDOR}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Configuration tool for the TQ47xx chips over an FT4222 USB-to-I2C bridge")
# Lines of at most 79 characters: Debian shows the long description as it is written.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "KORV47xx programs the EEPROM of the TQ4700 to TQ4703 energy-harvesting\n"
    "power-management chips from a CFG file through an FTDI FT4222 USB-to-I2C\n"
    "bridge, checks the values against the chip's electrical rules and verifies\n"
    "the result by CRC. It also dumps, reads and writes bytes and runs the chip's\n"
    "CRC machine. korv47xx-sim runs every command on a simulated programming board.\n"
    "korv47xx-station shows every board of a production station on one page in\n"
    "the browser and runs the tool on them.\n"
    "The FT4222 vendor library (libft4222.so from FTDI) is not included.")
set(CPACK_PACKAGE_CONTACT "${KORV_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-generators.cmake)
# Read by cpack-generators.cmake, which runs at cpack time with only CPACK_ variables at hand.
set(CPACK_KORV_BINARY_DIR ${PROJECT_BINARY_DIR})
set(CPACK_KORV_SYSTEM_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})

if(WIN32)
    set(CPACK_GENERATOR ZIP NSIS)

    # The installer: 64-bit, into Program Files\KORV47xx, one entry in Apps & features whatever the
    # version, the variable KORV47xx_PATH (packaging/windows/korv47xx.nsh).
    set(CPACK_PACKAGE_INSTALL_DIRECTORY KORV47xx)
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY KORV47xx)
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_PACKAGE_NAME "KORV47xx ${PROJECT_VERSION}")
    set(CPACK_NSIS_DISPLAY_NAME "KORV47xx ${PROJECT_VERSION}")
    # The licence page shows the licence; a silent install skips it.
    set(CPACK_RESOURCE_FILE_LICENSE ${KORV_DOC_DIR}/LICENSE.txt)
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    # An older installation is removed first, so its files and variable do not linger; by
    # packaging/windows/korv47xx.nsh, once the new installation's folder is accepted.
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
    set(CPACK_NSIS_MENU_LINKS "user-guide.txt" "KORV47xx User Guide" "KORV47xx-station.exe" "KORV47xx Station")
    # "Target" must come before anything is compressed: NSIS's default 32-bit stub would need a
    # 32-bit Windows (or wine) to run. Single quotes: CPack writes double ones into its
    # configuration file unescaped.
    set(CPACK_NSIS_DEFINES
        "Target amd64-unicode\n  !define KORV_VENDOR '${KORV_VENDOR}'\n  !define KORV_SIGN '${PROJECT_SOURCE_DIR}/scripts/sign.sh'\n  !include '${PROJECT_SOURCE_DIR}/packaging/windows/korv47xx.nsh'")
    # Signed when scripts/sign.sh is given a certificate: the programs, the uninstaller, the installer.
    set(CPACK_KORV_SIGN ${PROJECT_SOURCE_DIR}/scripts/sign.sh)
    set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/sign.cmake)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/windows/sign.cmake)
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro KorvInstall")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro KorvUninstall")
else()
    set(CPACK_GENERATOR TGZ DEB)

    set(CPACK_DEBIAN_PACKAGE_NAME korv47xx)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORV_DEB_RELEASE})
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # Depends: computed by dpkg-shlibdeps from the programs (libc6 alone: libstdc++ and libgcc are
    # linked in by the release preset).
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # i2cdetect and i2ctransfer find and check an i2c-dev adapter (KORV47XX_I2C); libpq5 is loaded
    # when KORV47XX_LOG names a PostgreSQL database.
    set(CPACK_DEBIAN_PACKAGE_SUGGESTS "i2c-tools, libpq5")
    # postinst applies the udev rule to a bridge that is already plugged in.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/linux/postinst)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
