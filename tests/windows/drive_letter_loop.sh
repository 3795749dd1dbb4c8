#!/usr/bin/env bash
# quorvane-cli.exe under Wine on a drive letter whose device is a loop device
# (in the prefix's dosdevices: x: to a folder, x:: to /dev/loopN) holding a
# mkfs.fat image with files and bad marks: info and list show the drive's
# label, file system and serial number as the catalogue writes them (the
# size as unknown), every spelling of the drive (either case, the list's
# "\\.\X:\") names it, bad-runs lists the marks, a backup onto the image
# behind the drive (or a copy of it) is refused, and unmark and its dry run
# are refused, because Wine answers no length query on a device (error 50)
# and a device of unknown length is never marked. The image afterwards:
# unchanged, fsck.fat -n content, files intact.
# Skipped (exit 77) where loop devices cannot be attached.
# Usage: drive_letter_loop.sh WINDOWS_EXE (WINEPREFIX set by the caller)
set -euo pipefail
exe=$1
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
letter=x
links=$WINEPREFIX/dosdevices

if [[ $(id -u) -ne 0 ]] || ! losetup -f >/dev/null 2>&1; then
    echo "skipped: losetup is not usable here (needs root and a free loop device)"
    exit 77
fi
if [[ -e $links/$letter: || -e $links/$letter:: ]]; then
    echo "skipped: drive $letter: is mapped already in $WINEPREFIX"
    exit 77
fi

work=$(mktemp -d)
device=""
cleanup() {
    rm -f "$links/$letter:" "$links/$letter::"
    [[ -n $device ]] && losetup -d "$device" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

image=$work/card.img
mkfs.fat -F 32 -C -S 512 -s 1 -n QCARD "$image" 40000 >/dev/null
head -c 300000 /dev/urandom >"$work/data.bin"
echo "hello" >"$work/small.txt"
MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$work/data.bin" ::DATA.TXT
MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$work/small.txt" ::SMALL.TXT
# Bad marks in both FAT copies; the serial number as the catalogue spells it.
serial=$(python3 - "$image" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    for copy in (0, 1):
        for cluster in (3000, 3001, 3002, 9000):
            f.seek((reserved + copy * per_fat) * 512 + 4 * cluster)
            f.write(struct.pack('<I', 0x0FFFFFF7))
    serial = struct.unpack_from('<I', boot, 67)[0]
    print('%04X-%04X' % (serial >> 16, serial & 0xFFFF))
PY
)
cp "$image" "$work/before.img"

device=$(losetup -f --show "$image")
mkdir -p "$work/root"
# The prefix's drives are read when its Wine server starts: a server still
# running from an earlier program would not see the new letter. This test
# runs alone (RUN_SERIAL), so waiting for the server to end is safe.
wineserver -w 2>/dev/null || true
ln -sfn "$work/root" "$links/$letter:"
ln -sfn "$device" "$links/$letter::"

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
cli() {  # the tool's output, standard error included, without carriage returns
    WINEDEBUG=-all timeout 120 "$wine" "$exe" "$@" 2>&1 | tr -d '\r' | grep -v '^wine: '
    return "${PIPESTATUS[0]}"
}

info=$(cli info X:) || fail "info X: ended with status $?"
echo "$info"
for line in "Root directory: X:\\" "Label: QCARD" "File system: FAT32" \
    "Serial number: $serial" "Mount point: \\\\.\\X:\\"; do
    grep -qxF "$line" <<<"$info" || fail "info X: lacks the line: $line"
done

list=$(cli list) || fail "list ended with status $?"
echo "$list"
grep -qE "^X:\\\\ +QCARD +FAT32 +$serial +.* +\\\\\\\\\\.\\\\X:\\\\$" <<<"$list" ||
    fail "list has no row for X: with its label, file system, serial number and device"

runs=$(cli bad-runs X:) || fail "bad-runs X: ended with status $?"
expected_runs=$(printf '3000-3002\t; bad\n9000-9000\t; bad\n;4 bad clusters in all')
[[ $(grep -E $'^[0-9]+-[0-9]+\t; bad|bad clusters in all' <<<"$runs") == "$expected_runs" ]] ||
    fail "bad-runs X: did not list the four marked clusters: $runs"

# The length is unknown: said so, not shown as 0 bytes.
grep -qxF "Volume size: unknown" <<<"$info" || fail "info X: does not say the volume size is unknown"
json=$(cli info --json X:) || fail "info --json X: ended with status $?"
grep -qE '"volume_size": null' <<<"$json" || fail "info --json X: gives no null volume_size: $json"

# Every spelling of the drive that a user or the list gives names it.
for name in x: x:\\ X:\\ '\\.\X:\' '\\.\x:' '\\?\X:\'; do
    spelled=$(cli info "$name") || fail "info $name ended with status $?"
    grep -qxF "Serial number: $serial" <<<"$spelled" || fail "info $name does not show drive X:: $spelled"
    spelled=$(cli bad-runs "$name") || fail "bad-runs $name ended with status $?"
    grep -qF ";4 bad clusters in all" <<<"$spelled" || fail "bad-runs $name did not list the marks: $spelled"
done

# A backup over the file the drive is read from: refused before anything is
# written (exit 2), under each name of the drive (the refusal names it X:).
windows_image="Z:${image//\//\\}"
for name in X: '\\.\X:\'; do
    backup_status=0
    backup=$(cli backup "$name" "$windows_image") || backup_status=$?
    echo "$backup" | tail -1
    [[ $backup_status == 2 ]] || fail "backup $name onto its own image ended with status $backup_status, not 2"
    grep -qF "holds the boot sector of X:, so it may be the file X: is read from" <<<"$backup" ||
        fail "backup $name onto its own image does not give the reason"
    cmp -s "$work/before.img" "$image" || fail "backup $name replaced the image behind the drive"
done
# A copy of the image elsewhere: the same boot sector, the same refusal.
cp "$image" "$work/copy.img"
copy_status=0
cli backup X: "Z:${work//\//\\}\\copy.img" >/dev/null || copy_status=$?
[[ $copy_status == 2 ]] || fail "backup X: onto a copy of its image ended with status $copy_status"
cmp -s "$work/before.img" "$work/copy.img" || fail "backup X: replaced a copy of its image"

# A dry run is refused where the real run is.
dry_status=0
dry=$(cli unmark --dry-run X:) || dry_status=$?
echo "$dry" | tail -1
[[ $dry_status == 3 ]] || fail "unmark --dry-run X: ended with status $dry_status, not 3"
grep -qF "the device's length cannot be read here" <<<"$dry" ||
    fail "unmark --dry-run X: does not give the refusal for an unreadable length"
grep -q "would be freed" <<<"$dry" && fail "unmark --dry-run X: says what would be freed"

# Wine answers no length query on the device: the refusal must show.
for name in '\\.\X:\' x:; do
    spelled=$(cli unmark "$name") && fail "unmark $name was not refused"
    grep -qF "the device's length cannot be read here" <<<"$spelled" ||
        fail "unmark $name does not give the refusal for an unreadable length: $spelled"
done
unmark_status=0
unmark=$(cli unmark X:) || unmark_status=$?
echo "$unmark" | tail -3
[[ $unmark_status == 3 ]] || fail "unmark X: ended with status $unmark_status, not 3"
grep -qF "the device's length cannot be read here, so its boot sector cannot be checked against it; nothing was changed" \
    <<<"$unmark" || fail "unmark X: does not give the refusal for an unreadable length"

losetup -d "$device"
device=""
cmp -s "$work/before.img" "$image" || fail "the refused unmark changed the image"
# The marks leave FSInfo's free count high (mkfs.fat counted those clusters
# free); fsck.fat -n may say that and nothing else.
complaints=$(fsck.fat -n "$image" 2>&1 | grep -vE '^fsck\.fat |^Free cluster summary wrong|^  Auto-correcting\.$|^Leaving filesystem unchanged\.$|files, [0-9]+/[0-9]+ clusters$|^$' || true)
[[ -z $complaints ]] || fail "fsck.fat -n complains about the image: $complaints"
MTOOLS_SKIP_CHECK=1 mcopy -o -i "$image" ::DATA.TXT "$work/back.bin"
MTOOLS_SKIP_CHECK=1 mcopy -o -i "$image" ::SMALL.TXT "$work/back.txt"
cmp -s "$work/data.bin" "$work/back.bin" || fail "DATA.TXT changed"
cmp -s "$work/small.txt" "$work/back.txt" || fail "SMALL.TXT changed"
exit "$status"
