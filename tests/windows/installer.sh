#!/usr/bin/env bash
# The Windows installer under Wine: msiexec /i puts quorvane.exe,
# quorvane-cli.exe and its manual quorvane-cli.txt into Program Files with a
# Start-menu entry, both start
# (the tool names its version; the wizard opens its window when a virtual X
# display can be started), and msiexec /x takes all of it away again.
# Opened without /qn, the package shows its dialog, walked by keyboard alone:
# Escape cancels and installs nothing, Enter installs and finishes. With /qn
# no window appears. The uninstall entry names the size and the icon.
# Usage: installer.sh QUORVANE_MSI VERSION
set -euo pipefail
msi=$(realpath "$1")
version=$2
# The first Wine loader there is (no pipe: head ending first would fail the
# script under pipefail).
wine=""
for candidate in /usr/lib/wine/wine64 wine64 wine; do
    if command -v "$candidate" >/dev/null; then
        wine=$(command -v "$candidate")
        break
    fi
done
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

# A package left by an earlier run goes first, whatever build it came from.
"$wine" msiexec /x "$windows_msi" /qn >/dev/null 2>&1 || true
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
"$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {key=$0} /DisplayName.*Quorvane for FAT32/ {n=split(key, part, "\\"); print part[n]}' |
    while read -r product; do
        "$wine" msiexec /x "$product" /qn >/dev/null 2>&1 || true
    done

source "$(dirname "$0")/virtual_display.sh"
display=no
start_virtual_display && display=yes

# Runs msiexec with the dialog and presses KEY in its window every second
# until msiexec ends; prints msiexec's exit status.
walk_dialog() {
    local key=$1 status=0 seen=no
    "$wine" msiexec /i "$windows_msi" >/dev/null 2>&1 &
    local msiexec_pid=$!
    pids+=("$msiexec_pid")
    for _ in $(seq 1 90); do
        kill -0 "$msiexec_pid" 2>/dev/null || break
        local window
        window=$(xdotool search --onlyvisible --name "^Quorvane for FAT32 Setup$" 2>/dev/null | head -1 || true)
        if [[ -n $window ]]; then
            seen=yes
            xdotool windowactivate --sync "$window" key "$key" 2>/dev/null || true
        fi
        sleep 1
    done
    if kill -0 "$msiexec_pid" 2>/dev/null; then
        echo "msiexec with its dialog did not end on $key" >&2
        return 1
    fi
    wait "$msiexec_pid" || status=$?
    if [[ $seen != yes ]]; then
        echo "msiexec /i showed no dialog" >&2
        return 1
    fi
    echo "$status"
}

if [[ $display == yes ]]; then
    # Escape on the welcome page and on the page that follows: cancelled by
    # the user (1602, of which a Wine process's exit status keeps the low byte).
    status=$(walk_dialog Escape)
    if [[ $status != $((1602 % 256)) ]]; then
        echo "cancelling the dialog ended msiexec with $status, not 1602" >&2
        exit 1
    fi
    [[ ! -e $folder ]] || { echo "the cancelled dialog installed $folder" >&2; exit 1; }
    echo "the dialog cancelled by Escape installed nothing"
    # Enter on the welcome page (Install) and on the closing page (Finish).
    status=$(walk_dialog Return)
    [[ $status == 0 ]] || { echo "installing through the dialog ended with $status" >&2; exit 1; }
    for file in quorvane.exe quorvane-cli.exe quorvane-cli.txt; do
        [[ -f $folder/$file ]] || { echo "the dialog did not install $file" >&2; exit 1; }
    done
    echo "the dialog walked by Enter installed the programs"
    "$wine" msiexec /x "$windows_msi" /qn
    [[ ! -e $folder/quorvane.exe ]] || { echo "left after /x /qn: $folder" >&2; exit 1; }
fi

"$wine" msiexec /i "$windows_msi" /qn &
quiet_pid=$!
pids+=("$quiet_pid")
if [[ $display == yes ]]; then
    while kill -0 "$quiet_pid" 2>/dev/null; do
        if xdotool search --onlyvisible --name "^Quorvane for FAT32 Setup$" >/dev/null 2>&1; then
            echo "msiexec /qn showed the dialog" >&2
            exit 1
        fi
        sleep 0.2
    done
fi
wait "$quiet_pid"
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

# The uninstall entry: the size (KiB, from the package) and the icon that
# the installer keeps for the product. Wine itself always writes an
# EstimatedSize of 0; Windows computes it.
registry=$("$wine" reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r')
entry=$(awk '/^HKEY/ {key=$0} /DisplayName.*Quorvane for FAT32/ {print key; exit}' <<<"$registry")
[[ -n $entry ]] || { echo "no uninstall entry names Quorvane for FAT32" >&2; exit 1; }
size=$(awk -v key="$entry" '$0 == key {in_key=1; next} /^HKEY/ {in_key=0} in_key && $1 == "Size" {print $3}' <<<"$registry")
if [[ ! $size =~ ^[0-9]+$ ]] || ((size < 1000)); then
    echo "the uninstall entry's size is '$size' KiB, not the programs' size" >&2
    exit 1
fi
products=$("$wine" reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r')
icon=$(awk '$1 == "ProductIcon" {print $3}' <<<"$products" | grep -i 'quorvane\.ico$' | head -1 || true)
[[ -n $icon ]] || { echo "the product names no icon" >&2; exit 1; }
icon_file=$("$wine" winepath -u "$icon" 2>/dev/null | tr -d '\r')
[[ -s $icon_file ]] || { echo "the product's icon $icon is not on the disk" >&2; exit 1; }
echo "uninstall entry: size $size KiB, icon $icon"

# The installed wizard opens its window, and Alt+F4 ends it.
if [[ $display == yes ]]; then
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
    # Pressed again every five seconds: under load the first press can be
    # lost (the window not yet active) or come while the wizard still lists
    # the drives, when it does not close.
    for second in $(seq 0 29); do
        kill -0 "$wizard_pid" 2>/dev/null || break
        if ((second % 5 == 0)); then
            xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null || true
        fi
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
