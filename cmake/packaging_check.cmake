# Read by cpack before it packages: a Debian package needs a tree configured
# for /usr (the polkit action names the wizard's installed path), with the
# wizard and the man pages.
if(CPACK_GENERATOR STREQUAL "DEB")
    if(NOT CPACK_QUORVANE_INSTALL_PREFIX STREQUAL "/usr")
        message(FATAL_ERROR "The Debian package needs a build tree configured with "
            "-DCMAKE_INSTALL_PREFIX=/usr (this one has ${CPACK_QUORVANE_INSTALL_PREFIX}); "
            "scripts/package.sh configures one.")
    endif()
    if(NOT CPACK_QUORVANE_BUILD_UI OR NOT CPACK_QUORVANE_BUILD_MAN)
        message(FATAL_ERROR "The Debian package holds the wizard and the man pages: "
            "configure with -DQUORVANE_BUILD_UI=ON -DQUORVANE_BUILD_MAN=ON.")
    endif()
endif()
