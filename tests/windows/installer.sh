#!/usr/bin/env bash
# The Windows installer under Wine: msiexec /i puts quorvane.exe,
# quorvane-cli.exe and its manual quorvane-cli.txt into Program Files with a
# Start-menu entry, both start
# (the tool names its version; the wizard opens its window when a virtual X
# display can be started), and msiexec /x takes all of it away again.
# Usage: installer.sh QUORVANE_MSI VERSION
set -euo pipefail
msi=$(realpath "$1")
version=$2
wine=$(command -v /usr/lib/wine/wine64 wine64 wine | head -1)
export WINEDEBUG=-all
: "${WINEPREFIX:?the Wine prefix to install into}"
export WINEPREFIX
folder="$WINEPREFIX/drive_c/Program Files/Quorvane"
# The package is for all users; Wine puts its Start-menu folder in the
# common menu or in the installing user's.
menus=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quorvane for FAT32")
for profile in "$WINEPREFIX"/drive_c/users/*/AppData/Roaming; do
    menus+=("$profile/Microsoft/Windows/Start Menu/Programs/Quorvane for FAT32")
done
windows_msi="Z:${msi//\//\\}"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A package left by an earlier run goes first.
"$wine" msiexec /x "$windows_msi" /qn >/dev/null 2>&1 || true

"$wine" msiexec /i "$windows_msi" /qn
for file in quorvane.exe quorvane-cli.exe quorvane-cli.txt; do
    [[ -f $folder/$file ]] || { echo "not installed: $folder/$file" >&2; exit 1; }
done
menu=""
for candidate in "${menus[@]}"; do
    [[ -f "$candidate/Quorvane for FAT32.lnk" ]] && menu=$candidate
done
[[ -n $menu ]] || { echo "no Start-menu entry in ${menus[*]}" >&2; exit 1; }
echo "Start-menu entry: $menu"
said=$("$wine" "$folder/quorvane-cli.exe" --version 2>/dev/null | tr -d '\r')
if [[ $said != *"$version"* ]]; then
    echo "the installed quorvane-cli.exe said '$said', not version $version" >&2
    exit 1
fi
echo "installed; quorvane-cli.exe --version: $said"

# The installed wizard opens its window, and Alt+F4 ends it.
source "$(dirname "$0")/virtual_display.sh"
if start_virtual_display; then
    "$wine" "$folder/quorvane.exe" >/dev/null 2>&1 &
    wizard_pid=$!
    pids+=("$wizard_pid")
    window=""
    for _ in $(seq 1 60); do
        window=$(xdotool search --onlyvisible --name "^Quorvane for FAT32" 2>/dev/null | head -1 || true)
        [[ -n $window ]] && break
        sleep 1
    done
    [[ -n $window ]] || { echo "the installed wizard opened no window" >&2; exit 1; }
    xdotool windowactivate --sync "$window" key alt+F4 || true
    for _ in $(seq 1 30); do
        kill -0 "$wizard_pid" 2>/dev/null || break
        sleep 1
    done
    if kill -0 "$wizard_pid" 2>/dev/null; then
        echo "the installed wizard did not end on Alt+F4" >&2
        exit 1
    fi
    echo "the installed wizard opened its window on $DISPLAY and closed"
else
    echo "no X server could be started: the wizard's window is not looked for"
fi

"$wine" msiexec /x "$windows_msi" /qn
for left in "$folder/quorvane.exe" "$folder/quorvane-cli.exe" "$folder/quorvane-cli.txt" "${menus[@]}"; do
    if [[ -e $left ]]; then
        echo "left after the uninstall: $left" >&2
        exit 1
    fi
done
echo "uninstalled: Program Files and the Start menu hold nothing of it"
