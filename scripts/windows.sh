#!/usr/bin/env bash
# The Windows build: cross-compiles with mingw-w64 into build/windows/, runs
# the Windows test programs under Wine (a fresh prefix in the build tree) and
# packs quorvane-cli.exe with a short README and its manual (plain text) into
# build/windows/quorvane-cli-windows.zip; the build also makes the installer
# build/windows/quorvane-VERSION-windows-x64.msi. Installs what it needs (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install_packages.sh

packages=(g++-mingw-w64-x86-64-posix wine64 wine googletest libcli11-dev nlohmann-json3-dev
    cmake ninja-build zip dosfstools mtools python3 wixl xvfb xdotool openbox
    # The manual shipped as text: scdoc makes the page, groff lays it out.
    scdoc groff-base)
install_packages "${packages[@]}"

build=build/windows
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# A Linux build's quorvane-cli, when there is one, for comparing unmark runs.
linux_cli=${LINUX_CLI:-}
for candidate in build/asan/cli/quorvane-cli build/release/cli/quorvane-cli; do
    if [[ -z $linux_cli && -x $candidate ]]; then
        linux_cli=$PWD/$candidate
    fi
done
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
    -DCMAKE_BUILD_TYPE=Release -DQUORVANE_LINUX_CLI="$linux_cli" "${launcher[@]}"

# The prefix is made once, before the build runs test programs to list their
# tests; Wine's own trace stays off.
export WINEPREFIX=$PWD/$build/wineprefix WINEDEBUG=-all
if [[ ! -f $WINEPREFIX/system.reg ]]; then
    timeout 300 wineboot -i >/dev/null 2>&1
    timeout 60 wineserver -w || true
fi

cmake --build "$build" -j "${JOBS:-2}"
(cd "$build" && timeout 1200 ctest --output-on-failure -j "${JOBS:-2}")

package=$build/package
rm -rf "$package" "$build/quorvane-cli-windows.zip"
mkdir -p "$package"
cp "$build/cli/quorvane-cli.exe" "$build/quorvane-cli.txt" "$package/"
cat >"$package/README.txt" <<'TEXT'
quorvane-cli for Windows (64-bit)

Frees the clusters of a FAT32 volume that the file system has marked bad:
every FAT entry 0x0FFFFFF7 becomes free, in both FAT copies. A cluster that
holds data keeps its mark. The program needs nothing else installed.

    quorvane-cli list                 the volumes of this computer
    quorvane-cli info E:              what is known of one FAT32 volume
    quorvane-cli bad-runs E:          the runs of clusters marked bad
    quorvane-cli unmark E:            free every cluster marked bad
    quorvane-cli unmark card.img      the same on a disk image file
    quorvane-cli unmark card.img@2    partition 2 of a disk image
    quorvane-cli --help               the options of every verb

The whole manual is quorvane-cli.txt, next to the program.

Run it from a Command Prompt started as administrator to work on a drive.
While it works, the drive is locked: close every program that has files
open on it first. Backups of the bad marks go to
%LOCALAPPDATA%\Quorvane\backups.
TEXT
(cd "$package" && zip -q -9 ../quorvane-cli-windows.zip quorvane-cli.exe README.txt quorvane-cli.txt)
echo "packed $build/quorvane-cli-windows.zip"
# The installer (quorvane.exe and quorvane-cli.exe into Program Files, the
# wizard into the Start menu), made by the build with wixl.
for msi in "$build"/quorvane-*-windows-x64.msi; do
    [[ -f $msi ]] && echo "installer $msi"
done
