#!/usr/bin/env bash
# quorvane.exe under Wine on a virtual X display, walked by keyboard alone:
# Next by its access key, the image's row by Home and Enter in the list,
# Escape in the volume information and Refresh after it (the page must live
# on), Tab and Space to Do action, "Unmark all bad" by its access key. The
# finished progress dialog is closed three times: by Enter, by Escape in its
# log, by the frame (Alt+F4). The wizard ends by its Close key. Then the image
# has lost its bad marks and passes fsck.fat -n. A file that is no volume is
# given too: the failure trace it causes must reach the system's debugger
# channel (seen as Wine's trace of the print exception), not standard error.
# Skipped (status 77) where no
# X server can be started. With SHOTS=DIR the steps are saved as screenshots.
# Usage: wizard_keyboard.sh QUORVANE_EXE
set -euo pipefail
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
program=$(realpath "$1")
source "$(dirname "$0")/wine_walk.sh" import mkfs.fat fsck.fat python3

image=$work/card.img
mkfs.fat -F 32 -C -S 512 -s 1 -n CARD -i 0000CA21 "$image" 40000 >/dev/null
python3 - "$image" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    fats, per_fat = boot[16], struct.unpack_from('<I', boot, 36)[0]
    for copy in range(fats):
        for cluster in [3000, 20000]:
            f.seek((reserved + copy * per_fat) * 512 + cluster * 4)
            f.write(struct.pack('<I', 0x0FFFFFF7))
PY

head -c 1048576 /dev/urandom >"$work/other.bin"

export WINEPREFIX=${WINEPREFIX:-$work/prefix}
WINEDEBUG=-all,+seh "$wine" "$program" "Z:${image//\//\\}" "Z:${work//\//\\}\\other.bin" \
    >"$work/wine.log" 2>&1 &
wine_pid=$!
pids+=($wine_pid)

fail() {
    echo "$1" >&2
    cat "$work/wine.log" >&2
    shot failed || true
    exit 1
}
alive() {
    kill -0 "$wine_pid" 2>/dev/null || fail "the wizard ended: $1"
}
wait_window() {  # name, seconds; its id
    local id=""
    for _ in $(seq 1 $((${2:-60} * 5))); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [[ -n $id ]] && break
        sleep 0.2
    done
    [[ -n $id ]] || fail "no window named '$1' appeared"
    echo "$id"
}
wait_gone() {  # name, what closed it
    for _ in $(seq 1 50); do
        xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.2
    done
    fail "the window '$1' stayed open after $2"
}
wizard=$(wait_window "^Quorvane for FAT32" 120)
# The panel under the buttons is green while Next is enabled (grey while
# disabled); a point of it between Back and Refresh.
next_enabled() {
    local pixel
    pixel=$(import -window "$wizard" -crop 1x1+200+365 -depth 8 txt:- |
        grep -o '#[0-9A-F]\{6\}' | head -1)
    local red=$((16#${pixel:1:2})) green=$((16#${pixel:3:2}))
    ((green > 150 && red < 150))
}
wait_next_enabled() {
    for _ in $(seq 1 300); do
        alive "$1"
        next_enabled && return 0
        sleep 0.2
    done
    fail "Next was not enabled: $1"
}
# The page area, as a checksum: it changes when another page is shown.
page_sum() {
    import -window "$wizard" -crop 570x270+8+30 -depth 8 rgb:- | md5sum
}
wait_page_change() {  # the sum before, the step
    for _ in $(seq 1 100); do
        alive "$2"
        [[ $(page_sum) != "$1" ]] && return 0
        sleep 0.2
    done
    fail "no other page was shown after $2"
}
key() {
    xdotool key --clearmodifiers "$@"
    sleep 0.3
}

wait_next_enabled "Welcome"
shot 1-welcome
before=$(page_sum)
key alt+n # Next by its access key: the volume list loads
wait_page_change "$before" "Alt+N on Welcome"
# Home chooses the list's first row (the image) once the list has it; the
# list has the focus when it is loaded.
for _ in $(seq 1 150); do
    alive "choosing the row"
    key Home
    next_enabled && break
done
next_enabled || fail "Home in the list chose no FAT32 volume"
shot 2-row-chosen
before=$(page_sum)
key Return # Enter in the list: on to the information, which counts
wait_page_change "$before" "Enter in the list"
wait_next_enabled "the count on Select task"
shot 3-information
# The information box has the focus after the count. Escape in it must not
# take the page away; Refresh counts again on the same page.
key Escape
key alt+r
sleep 0.5
wait_next_enabled "Refresh after Escape in the information"
alive "Refresh after Escape in the information"
shot 4-after-escape-refresh
before=$(page_sum)
key Tab # from the information to Next (the check boxes are disabled)
key space
wait_page_change "$before" "Tab, Space from the information"
shot 5-do-action

# Three runs, the finished dialog closed each time another way.
for closing in Return log-Escape alt+F4; do
    key alt+u # Unmark all bad
    dialog=$(wait_window "^Finished$" 120)
    if [[ $closing == log-Escape ]]; then
        # Escape in the log (given the focus by a click) closes as Close does.
        xdotool mousemove --window "$dialog" 200 200 click 1
        sleep 0.3
        shot 6-finished-log
        key Escape
    else
        shot "6-finished-$closing"
        key "$closing"
    fi
    wait_gone "^Finished$" "$closing"
    alive "closing the finished dialog by $closing"
done
shot 7-after
key alt+l # the wizard's Close
for _ in $(seq 1 100); do
    kill -0 "$wine_pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$wine_pid" 2>/dev/null; then
    fail "the wizard did not end on Alt+L (Close)"
fi

python3 - "$image" <<'PY'
import struct, sys
with open(sys.argv[1], 'rb') as f:
    data = f.read()
reserved = struct.unpack_from('<H', data, 14)[0]
fats, per_fat = data[16], struct.unpack_from('<I', data, 36)[0]
for copy in range(fats):
    start = (reserved + copy * per_fat) * 512
    for cluster in [3000, 20000]:
        entry = struct.unpack_from('<I', data, start + cluster * 4)[0] & 0x0FFFFFFF
        if entry != 0:
            sys.exit(f'FAT {copy} cluster {cluster}: {entry:#x}, not freed')
PY
fsck.fat -n "$image" >/dev/null
# The trace's lines ("ERROR:..." and the reasons' tags) went to the debugger
# channel: print exceptions were raised, and standard error has none of them.
if ! grep -q 'dispatch_exception code=4001000[6aA]' "$work/wine.log"; then
    fail "no debug text reached the debugger channel"
fi
if grep -q '^ERROR:\|^{[0-9A-F]\{8\}-' "$work/wine.log"; then
    fail "the debug trace went to standard error"
fi
echo "walked by keyboard to the finished dialog and out; bad marks freed"
