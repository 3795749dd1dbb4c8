#!/usr/bin/env bash
# Installs what building, testing and running need (Debian packages).
set -euo pipefail
source "$(dirname "$0")/install_packages.sh"

packages=(
    build-essential g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    libblkid-dev libcli11-dev nlohmann-json3-dev qt6-base-dev
    # The wizard reads the X connection's close requests itself.
    libxcb1-dev
    dosfstools mtools fdisk util-linux fusefat fuse3 python3-fusepy
    # badblocks, whose lists mark-bad reads
    e2fsprogs
    fonts-dejavu-core
    clang libclang-rt-14-dev
    # The format check of the sources.
    clang-format
    # The wizard's restart with administrator rights (run time only; the
    # tests check the command it builds).
    pkexec
    # The tests validate the desktop entry and the AppStream metadata.
    desktop-file-utils appstream
    # The man pages (scdoc builds them, man renders them in the tests) and the
    # Debian package (cpack runs file and dpkg-shlibdeps).
    scdoc man-db file dpkg-dev
    # The Windows build and its tests under Wine (scripts/windows.sh).
    g++-mingw-w64-x86-64-posix wine64 wine googletest zip
    # Its installer, and the Win32 wizard walked on a virtual display.
    wixl xvfb xdotool openbox
)

install_packages "${packages[@]}"
