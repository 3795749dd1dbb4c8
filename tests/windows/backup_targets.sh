#!/usr/bin/env bash
# quorvane-cli.exe backup under Wine, one row per kind of FILE: a file another
# program holds open is refused with that reason before anything is written
# (the file keeps its bytes); a device name (NUL, aux.txt, a COM port) is
# written through to the device, one that names no device here (an unmapped
# COM port, CON without a console) is refused with the system's reason for
# that, and neither leaves a file of that name behind; an un-marking without
# LOCALAPPDATA says what is missing and frees nothing.
# Usage: backup_targets.sh WINDOWS_EXE HOLD_FILE_EXE (WINEPREFIX set by the caller)
set -euo pipefail
exe=$(realpath "$1")
holder=$(realpath "$2")
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
export WINEDEBUG=-all

work=$(mktemp -d)
holder_pid=""
cleanup() {
    [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
cli() {  # the tool's output, standard error included, without carriage returns
    timeout 120 "$wine" "$exe" "$@" 2>&1 | tr -d '\r' | grep -v '^wine: '
    return "${PIPESTATUS[0]}"
}

mkfs.fat -F 32 -C -S 512 -s 1 -n QCARD v.img 40000 >/dev/null
python3 - v.img <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    for copy in (0, 1):
        for cluster in (3000, 3001, 3002):
            f.seek((reserved + copy * per_fat) * 512 + 4 * cluster)
            f.write(struct.pack('<I', 0x0FFFFFF7))
PY
cp v.img before.img
# Wine's sentence for ERROR_BAD_UNIT, a device that is not there (Windows
# says "The system cannot find the device specified.").
device_missing="Bad unit."

# A file another program holds open: refused, exit 2, its bytes kept.
echo "kept text" >held.txt
cp held.txt held.before
coproc HOLDER { "$wine" "$holder" held.txt 2>&1; }
holder_pid=$HOLDER_PID
said=""
while [[ $said != held ]] && read -r -t 120 said <&"${HOLDER[0]}"; do
    said=${said%$'\r'}
done
[[ $said == held ]] || fail "the holder did not open held.txt"
held_status=0
held=$(cli backup v.img held.txt) || held_status=$?
echo "$held" | tail -2
[[ $held_status == 2 ]] || fail "backup to a held file ended with status $held_status, not 2"
grep -qF "quorvane-cli: held.txt is open in another program" <<<"$held" ||
    fail "backup to a held file does not say that another program has it open"
# The holder's standard input ends: it closes the file and ends.
[[ -n ${HOLDER[1]:-} ]] && eval "exec ${HOLDER[1]}>&-"
wait "$holder_pid" 2>/dev/null || true
holder_pid=""
cmp -s held.txt held.before || fail "the refused backup changed held.txt"
ls held.txt.tmp-* >/dev/null 2>&1 && fail "the refused backup left a temporary file"

# Device names: written through to the device, as /dev/null is elsewhere.
# COM9 is mapped in the prefix to a FIFO whose reader keeps what it is sent;
# COM8 is mapped to nothing, and this process has no console for CON.
links=$WINEPREFIX/dosdevices
if [[ -e $links/com9 || -e $links/com8 ]]; then
    fail "COM8 or COM9 is mapped already in $WINEPREFIX"
fi
mkfifo "$work/port"
cat "$work/port" >"$work/port.got" &
reader_pid=$!
ln -sfn "$work/port" "$links/com9"
trap 'rm -f "$links/com9"; kill "$reader_pid" 2>/dev/null || true; cleanup' EXIT
trap 'exit 1' TERM INT
# name | status | the last line: where the backup went, or why not
devices=(
    "NUL|0|;3 bad clusters in 1 runs written to \\\\.\\NUL"
    "nul|0|;3 bad clusters in 1 runs written to \\\\.\\nul"
    "aux.txt|0|;3 bad clusters in 1 runs written to \\\\.\\aux"
    "COM9|0|;3 bad clusters in 1 runs written to \\\\.\\COM9"
    "COM8|4|quorvane-cli: Can't write the backup to \\\\.\\COM8: $device_missing"
    "CON|4|quorvane-cli: Can't write the backup to \\\\.\\CON: $device_missing"
)
for row in "${devices[@]}"; do
    IFS='|' read -r name expected_status expected_line <<<"$row"
    before=$(ls -A)
    device_status=0
    out=$(cli backup v.img "$name" </dev/null) || device_status=$?
    echo "$name: $(tail -1 <<<"$out")"
    [[ $device_status == "$expected_status" ]] ||
        fail "backup to $name ended with status $device_status, not $expected_status: $out"
    grep -qxF -- "$expected_line" <<<"$out" || fail "backup to $name does not end with: $expected_line"
    [[ $(ls -A) == "$before" ]] || fail "backup to $name left files: $(ls -A)"
done
rm -f "$links/com9"
# The reader ends when a backup reached the FIFO; where none did it still
# waits for a writer and is ended here.
for _ in $(seq 1 20); do
    kill -0 "$reader_pid" 2>/dev/null || break
    sleep 0.5
done
kill "$reader_pid" 2>/dev/null || true
wait "$reader_pid" 2>/dev/null || true
grep -qx "# quorvane bad-cluster backup 1" "$work/port.got" && grep -qx "3000-3002" "$work/port.got" ||
    fail "the backup did not reach the device behind COM9: $(head -3 "$work/port.got")"

# Without LOCALAPPDATA the automatic backup has no folder: said, nothing freed.
windows_exe="Z:${exe//\//\\}"
windows_image="Z:${work//\//\\}\\v.img"
unset_status=0
unset_out=$(timeout 120 "$wine" cmd /c "set LOCALAPPDATA=&& $windows_exe unmark $windows_image" 2>&1 |
    tr -d '\r' | grep -v '^wine: ') || unset_status=$?
echo "$unset_out" | tail -2
[[ $unset_status == 4 ]] || fail "unmark without LOCALAPPDATA ended with status $unset_status, not 4"
grep -qF "Can't write the backup of the bad marks: no folder for it is known: the environment variable LOCALAPPDATA" \
    <<<"$unset_out" || fail "unmark without LOCALAPPDATA does not say what is missing"
cmp -s v.img before.img || fail "unmark without LOCALAPPDATA changed the image"
exit "$status"
