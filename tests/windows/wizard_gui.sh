#!/usr/bin/env bash
# quorvane.exe under Wine on a virtual X display, walked as a user walks it:
# Welcome, the image's row on Select volume, its information, Do action,
# "Unmark all bad", the progress dialog until it says "Finished". Then the
# image must have lost exactly its bad marks (both FAT copies), keep its
# files byte for byte and pass fsck.fat -n. Skipped (status 77) where no X
# server can be started. With SHOTS=DIR the pages are saved as screenshots.
# Usage: wizard_gui.sh QUORVANE_EXE
set -euo pipefail
# A step that fails names itself: the walk has many.
trap 'echo "failed at line $LINENO: $BASH_COMMAND" >&2' ERR
program=$(realpath "$1")
source "$(dirname "$0")/wine_walk.sh" mkfs.fat mcopy fsck.fat python3

# The volume: files, and runs of free clusters marked bad in both FATs.
image=$work/card.img
mkfs.fat -F 32 -C -S 512 -s 1 -n CARD -i 0000CA21 "$image" 40000 >/dev/null
head -c 300000 /dev/urandom >"$work/one.bin"
head -c 5000 /dev/urandom >"$work/two.bin"
mcopy -i "$image" "$work/one.bin" ::ONE.BIN
mcopy -i "$image" "$work/two.bin" ::TWO.BIN
python3 - "$image" mark <<'PY'
import struct, sys
path, what = sys.argv[1], sys.argv[2]
with open(path, 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    fats = boot[16]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    for copy in range(fats):
        for cluster in [3000, 3001, 3002, 20000, 70000]:
            f.seek((reserved + copy * per_fat) * 512 + cluster * 4)
            assert struct.unpack('<I', f.read(4))[0] & 0x0FFFFFFF == 0, cluster
            f.seek(-4, 1)
            f.write(struct.pack('<I', 0x0FFFFFF7))
PY
cp "$image" "$work/before.img"

export WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDEBUG=-all
windows_image="Z:${image//\//\\}"
"$wine" "$program" "$windows_image" >"$work/wine.log" 2>&1 &
wine_pid=$!
pids+=($wine_pid)

# Waits for a window of that name; its id.
wait_window() {
    local id=""
    for _ in $(seq 1 "${2:-120}"); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [[ -n $id ]] && break
        sleep 1
    done
    if [[ -z $id ]]; then
        echo "no window named '$1' appeared" >&2
        cat "$work/wine.log" >&2
        exit 1
    fi
    echo "$id"
}
click() {  # window, x, y of the client area at 96 dpi
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep "${4:-2}"
}
wizard=$(wait_window "^Quorvane for FAT32")
sleep 2
shot 1-welcome
click "$wizard" 540 348 5        # Next >: the volume list loads
shot 2-select-volume
click "$wizard" 160 95 2         # the image's row, the first of the list
shot 3-row-chosen
click "$wizard" 540 348 5        # Next >: the information page counts
shot 4-information
click "$wizard" 540 348 2        # Next >: Do action
shot 5-do-action
click "$wizard" 104 160 1        # Unmark all bad
dialog=$(wait_window "^Finished$" 120)
sleep 1
shot 6-finished
click "$dialog" 348 100 2        # Close
shot 7-after
# Close ends the program, which writes nothing more. (The prefix may be
# shared with other test programs: only this program is ended.)
click "$wizard" 300 348 0
for _ in $(seq 1 30); do
    kill -0 "$wine_pid" 2>/dev/null || break
    sleep 1
done
if kill -0 "$wine_pid" 2>/dev/null; then
    echo "the wizard did not end on Close" >&2
    exit 1
fi

# Only the bad marks went: every other FAT entry as before, in both copies.
python3 - "$work/before.img" "$image" <<'PY'
import struct, sys
before, after = (open(p, 'rb').read() for p in sys.argv[1:3])
reserved = struct.unpack_from('<H', before, 14)[0]
fats, per_fat = before[16], struct.unpack_from('<I', before, 36)[0]
freed = []
for copy in range(fats):
    start = (reserved + copy * per_fat) * 512
    for i in range(per_fat * 128):
        a = struct.unpack_from('<I', before, start + 4 * i)[0]
        b = struct.unpack_from('<I', after, start + 4 * i)[0]
        if a != b:
            if (a & 0x0FFFFFFF) != 0x0FFFFFF7 or (b & 0x0FFFFFFF) != 0:
                sys.exit(f'FAT {copy} entry {i}: {a:#x} became {b:#x}')
            freed.append(i)
    if any((struct.unpack_from('<I', after, start + 4 * i)[0] & 0x0FFFFFFF) == 0x0FFFFFF7
           for i in range(2, per_fat * 128)):
        sys.exit(f'FAT {copy} still holds bad marks')
print('freed', sorted(set(freed)))
if sorted(set(freed)) != [3000, 3001, 3002, 20000, 70000]:
    sys.exit('not the clusters marked bad')
PY
for name in one two; do
    mcopy -n -i "$image" "::${name^^}.BIN" "$work/$name.back"
    cmp "$work/$name.bin" "$work/$name.back"
done
fsck.fat -n "$image"
echo "the wizard freed the bad marks; files intact; fsck.fat clean"
