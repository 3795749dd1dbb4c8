#!/usr/bin/env bash
# quorvane-cli.exe backup under Wine to a file another program holds open:
# refused with that reason before anything is written (the file keeps its
# bytes, no temporary file is left).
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

exit "$status"
