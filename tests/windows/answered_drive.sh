#!/usr/bin/env bash
# quorvane-cli's code under Wine on drive X:, answered as Windows answers for
# a card in a USB card reader (answered_cli.exe; its medium a mkfs.fat image
# with bad marks): list and info show the drive's disk as \\.\PHYSICALDRIVE2,
# its partition size and length; bad-runs lists the marks; unmark frees them,
# also on a drive the volume walk does not list. A lock refused for open
# files, a reader without a card, Wine's own answer (error 50) and a failed
# dismount are refused with their sentences and change nothing; so is a task
# counted from the start of the disk on a volume that lies on two disks.
# Usage: answered_drive.sh ANSWERED_CLI_EXE (WINEPREFIX set by the caller)
set -euo pipefail
exe=$1
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

image=$work/card.img
mkfs.fat -F 32 -C -S 512 -s 1 -n QCARD "$image" 40000 >/dev/null
echo "hello" >"$work/small.txt"
MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$work/small.txt" ::SMALL.TXT
python3 - "$image" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    for copy in (0, 1):
        for cluster in (3000, 3001, 3002, 9000):
            f.seek((reserved + copy * per_fat) * 512 + 4 * cluster)
            f.write(struct.pack('<I', 0x0FFFFFF7))
PY
cp "$image" "$work/marked.img"
export QUORVANE_ANSWERED_MEDIUM="Z:$(sed 's|/|\\|g' <<<"$image")"
export LOCALAPPDATA="Z:$(sed 's|/|\\|g' <<<"$work")"
export WINEDEBUG=-all

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
# Runs the program for one answer: its output (both streams, no CR) in $out,
# its exit status in $code.
run_status() {
    local answer=$1
    shift
    set +e
    out=$(QUORVANE_ANSWERED_CASE=$answer "$wine" "$exe" "$@" 2>&1)
    code=$?
    set -e
    out=$(tr -d '\r' <<<"$out")
}
expect_line() {  # the output holds this line (fixed text)
    grep -qxF -- "$1" <<<"$out" || fail "$2: no line \"$1\" in:"$'\n'"$out"
}

run_status card list
grep -qE '^X:\\ +QCARD +FAT32 +[0-9A-F]{4}-[0-9A-F]{4} +\\\\\.\\PHYSICALDRIVE2 +\\\\\?\\Volume\{' <<<"$out" ||
    fail "list: no row of X: on \\\\.\\PHYSICALDRIVE2:"$'\n'"$out"

run_status card info X:
expect_line 'Storage device: \\.\PHYSICALDRIVE2' "info X:"
expect_line 'Partition size: 40960000 bytes' "info X:"
expect_line 'Volume size: 40960000 bytes (40000 kB, 39 MB, 0.04 GB)' "info X:"

run_status card bad-runs X:
expect_line $'3000-3002\t; bad' "bad-runs X:"
expect_line $'9000-9000\t; bad' "bad-runs X:"
expect_line ';4 bad clusters in all' "bad-runs X:"

# A volume on two disks has no single place: its disk is not resolved, and
# positions counted from the start of the disk are refused.
run_status two-disks info X:
expect_line 'Storage device: Not resolved' "info X: (two-disks)"
run_status two-disks run --mark as bad sector 100 on hdd of volume X:
expect_line "quorvane-cli: the volume's disk cannot be found, so positions counted from the start of the disk cannot be used" "run on hdd of X: (two-disks)"
[[ $code -ne 0 ]] || fail "run on hdd of X: (two-disks) ended with status 0"
cmp -s "$image" "$work/marked.img" || fail "run on hdd of X: (two-disks) changed the medium"

# The refusals: each with its sentence, its status and the medium unchanged.
# answer|the system's error as the trace gives it|the sentence
refusals=(
    "files-open|Access denied.|another program holds the device exclusively; close that program first"
    "no-card|Not ready.|the device's length cannot be read here, so its boot sector cannot be checked against it; nothing was changed"
    "wine|Request not supported.|the device's length cannot be read here, so its boot sector cannot be checked against it; nothing was changed"
    "dismount||the changed FAT sectors could not all be written back; check the volume with fsck.fat"
)
for row in "${refusals[@]}"; do
    IFS='|' read -r answer error sentence <<<"$row"
    run_status "$answer" unmark X:
    [[ -z $error ]] || expect_line "$error" "unmark X: ($answer)"
    expect_line "quorvane-cli: $sentence" "unmark X: ($answer)"
    [[ $code -ne 0 ]] || fail "unmark X: ($answer) ended with status 0"
    cmp -s "$image" "$work/marked.img" || fail "unmark X: ($answer) changed the medium"
done

# The card, listed by the volume walk or only by its letter: the marks go.
for answer in card letter; do
    cp "$work/marked.img" "$image"
    run_status "$answer" unmark X:
    [[ $code -eq 0 ]] || fail "unmark X: ($answer) ended with status $code:"$'\n'"$out"
    expect_line ';4 clusters freed, 0 kept because the file system refers to them, 0 bad marks were in one FAT copy only' "unmark X: ($answer)"
    fsck.fat -n "$image" >/dev/null || fail "unmark X: ($answer): fsck.fat -n complains"
    MTOOLS_SKIP_CHECK=1 mcopy -o -i "$image" ::SMALL.TXT "$work/back.txt"
    cmp -s "$work/small.txt" "$work/back.txt" || fail "unmark X: ($answer): SMALL.TXT changed"
    python3 - "$image" <<'PY' || fail "unmark X: ($answer): a mark is left"
import struct, sys
with open(sys.argv[1], 'rb') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    for copy in (0, 1):
        for cluster in (3000, 3001, 3002, 9000):
            f.seek((reserved + copy * per_fat) * 512 + 4 * cluster)
            assert struct.unpack('<I', f.read(4))[0] & 0x0FFFFFFF == 0
PY
done
exit "$status"
