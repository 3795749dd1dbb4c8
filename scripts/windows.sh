#!/usr/bin/env bash
# The Windows build: cross-compiles with mingw-w64 into build/windows/, runs
# the Windows test programs under Wine (a fresh prefix in the build tree) and
# packs the wizard quorvane.exe, quorvane-cli.exe, its manual (plain text) and
# a short README into build/windows/quorvane-VERSION-windows-x64.zip; the build
# also makes the installer build/windows/quorvane-VERSION-windows-x64.msi.
# Installs what it needs (Debian).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install_packages.sh

packages=(g++-mingw-w64-x86-64-posix wine64 wine googletest libcli11-dev nlohmann-json3-dev
    cmake ninja-build zip unzip dosfstools mtools python3 wixl xvfb xdotool openbox
    # The manual shipped as text: scdoc makes the page, groff lays it out.
    scdoc groff-base
    # The installer's dialog (msibuild) and the program's icon.
    msitools librsvg2-bin icoutils
    # The keyboard walk reads the wizard's window by its pixels (import).
    imagemagick)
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
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
zip_name=quorvane-$version-windows-x64.zip
rm -rf "$package" "$build"/quorvane-*windows*.zip
mkdir -p "$package"
cp "$build/ui/win32/quorvane.exe" "$build/cli/quorvane-cli.exe" "$build/quorvane-cli.txt" "$package/"
cat >"$package/README.txt" <<'TEXT'
Quorvane for FAT32 for Windows (64-bit)

Frees the clusters of a FAT32 volume that the file system has marked bad:
every FAT entry 0x0FFFFFF7 becomes free, in both FAT copies. A cluster that
holds data keeps its mark. The programs need nothing else installed; the
installer (the .msi of the same version) puts them into Program Files and
the wizard into the Start menu.

quorvane.exe is the wizard: double-click it, choose the volume, and
"Unmark all bad". It asks for administrator rights when a drive needs them.

quorvane-cli.exe is the command-line tool:

    quorvane-cli list                 the volumes of this computer
    quorvane-cli info E:              what is known of one FAT32 volume
    quorvane-cli bad-runs E:          the runs of clusters marked bad
    quorvane-cli unmark E:            free every cluster marked bad
    quorvane-cli unmark card.img      the same on a disk image file
    quorvane-cli unmark card.img@2    partition 2 of a disk image
    quorvane-cli --help               the options of every verb

The whole manual is quorvane-cli.txt, next to the programs.

Run it from a Command Prompt started as administrator to work on a drive.
While it works, the drive is locked: close every program that has files
open on it first. Backups of the bad marks go to
%LOCALAPPDATA%\Quorvane\backups.
TEXT
# The files go in a folder of their own, so that unpacking makes one folder.
folder=quorvane-$version
rm -rf "${package:?}/$folder"
mkdir "$package/$folder"
mv "$package"/quorvane.exe "$package"/quorvane-cli.exe "$package"/quorvane-cli.txt \
    "$package"/README.txt "$package/$folder/"
(cd "$package" && zip -q -9 -r "../$zip_name" "$folder")
expected=$(printf '%s\n' "$folder/" "$folder/README.txt" "$folder/quorvane-cli.exe" \
    "$folder/quorvane-cli.txt" "$folder/quorvane.exe")
packed=$(unzip -Z1 "$build/$zip_name" | LC_ALL=C sort)
if [[ $packed != "$expected" ]]; then
    echo "the zip holds other files than expected:" >&2
    echo "$packed" >&2
    exit 1
fi
echo "packed $build/$zip_name (the wizard, the tool, its manual, README.txt)"
# The installer (quorvane.exe and quorvane-cli.exe into Program Files, the
# wizard into the Start menu), made by the build with wixl and msibuild.
for msi in "$build"/quorvane-*-windows-x64.msi; do
    [[ -f $msi ]] && echo "installer $msi"
done
