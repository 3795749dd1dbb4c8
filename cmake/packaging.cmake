# What is installed besides the programs (the man pages; on Windows the
# manual as text) and the Debian package: `cpack -G DEB` in a build tree
# configured with -DCMAKE_INSTALL_PREFIX=/usr and the wizard
# (scripts/package.sh does both) makes quorvane_VERSION_ARCH.deb from
# everything `cmake --install` installs.

option(QUORVANE_BUILD_MAN "Build and install the man pages (needs scdoc)" ON)
if(QUORVANE_BUILD_MAN)
    add_subdirectory(${CMAKE_SOURCE_DIR}/man ${CMAKE_BINARY_DIR}/man)
endif()

# The Windows build ships the tool's manual as plain text with CR LF line
# ends (quorvane-cli.txt in the build tree), in the zip and through the
# installer, rendered from the same page.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    find_program(SCDOC scdoc REQUIRED)
    find_program(GROFF groff REQUIRED)
    set(manual ${CMAKE_BINARY_DIR}/quorvane-cli.txt)
    add_custom_command(
        OUTPUT ${manual}
        COMMAND ${CMAKE_COMMAND} -DSCDOC=${SCDOC} -DGROFF=${GROFF}
            -DSOURCE=${CMAKE_SOURCE_DIR}/man/quorvane-cli.1.scd -DOUTPUT=${manual}
            -P ${CMAKE_SOURCE_DIR}/cmake/manual_text.cmake
        DEPENDS ${CMAKE_SOURCE_DIR}/man/quorvane-cli.1.scd
            ${CMAKE_SOURCE_DIR}/cmake/manual_text.cmake
        COMMENT "Manual quorvane-cli.txt"
        VERBATIM)
    add_custom_target(quorvane_manual ALL DEPENDS ${manual})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quorvane developers <developers@quorvane.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "free the clusters of a FAT32 volume that are marked bad")
# The long description, wrapped as a Debian control file wants it; a blank
# line parts paragraphs.
set(CPACK_PACKAGE_DESCRIPTION [=[
Quorvane gives back the clusters of a FAT32 volume that the file system
has marked bad: every FAT entry 0x0FFFFFF7 becomes free, in both FAT
copies, on block devices and on disk image files. A cluster that holds
data or that the file system refers to keeps its mark; only FAT sectors
and the FSInfo free count are written.

The package holds the command-line tool quorvane-cli (un-marking,
listing, backup and restore of bad marks, testing clusters before they
are freed) and the desktop wizard quorvane (Qt 6).]=])
set(CPACK_STRIP_FILES ON)
# A Debian package installs to /usr; the build tree must be configured for the
# same prefix, since the polkit action names the wizard's installed path.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_QUORVANE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_QUORVANE_BUILD_UI "${QUORVANE_BUILD_UI}")
set(CPACK_QUORVANE_BUILD_MAN "${QUORVANE_BUILD_MAN}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/packaging_check.cmake)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The library packages (Qt 6, libblkid, the C and C++ run times) come from
# dpkg-shlibdeps; pkexec is what the wizard's restart with administrator
# rights runs, dosfstools what checks a volume afterwards.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "dosfstools")

include(CPack)
