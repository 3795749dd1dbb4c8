#!/usr/bin/env bash
# quorvane-cli.exe under Wine on an image whose path is longer than the 260
# characters of old Windows paths (given as an absolute and as a relative
# path), and a backup FILE whose name is 250 characters long: every verb works
# on the file named, as the Linux build does.
# Usage: long_path.sh WINDOWS_EXE (WINEPREFIX set by the caller)
set -euo pipefail
exe=$(realpath "$1")
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT

# Folders of 60 characters until the path passes 300 characters.
deep=$top
relative=.
while ((${#deep} < 300)); do
    part=$(printf 'd%.0s' {1..60})
    deep=$deep/$part
    relative=$relative/$part
done
mkdir -p "$deep"
image=$deep/card.img
mkfs.fat -F 32 -C -S 512 -s 1 -n QCARD "$image" 40000 >/dev/null
python3 - "$image" <<'PY'
import struct, sys
with open(sys.argv[1], 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    for copy in (0, 1):
        for cluster in (3000, 3001, 9000):
            f.seek((reserved + copy * per_fat) * 512 + 4 * cluster)
            f.write(struct.pack('<I', 0x0FFFFFF7))
PY

win_path() {  # a Linux path as Wine's Z: drive names it
    echo "Z:$(sed 's|/|\\|g' <<<"$1")"
}
status=0
# check NAME WHAT COMMAND...: the command (run in $top) exits 0 and its
# standard output holds WHAT.
check() {
    local name=$1 what=$2
    shift 2
    local out code=0
    out=$(cd "$top" && WINEDEBUG=-all "$wine" "$exe" "$@" 2>"$top/err") || code=$?
    out=$(tr -d '\r' <<<"$out")
    if ((code != 0)); then
        echo "$name: failed with status $code: $(tr -d '\r' <"$top/err" | tail -3)" >&2
        status=1
        return
    fi
    if ! grep -qF -- "$what" <<<"$out"; then
        printf '%s: no line with %s in:\n%s\n' "$name" "$what" "$out" >&2
        status=1
    fi
}

absolute=$(win_path "$image")
relative_image=$(sed 's|/|\\|g' <<<"$relative/card.img")
echo "image path: ${#absolute} characters"
check "bad-runs, absolute" $'3000-3001\t; bad' bad-runs "$absolute"
check "bad-runs, relative" $'3000-3001\t; bad' bad-runs "$relative_image"
check "info" "File system: FAT32" info "$absolute"
check "list" "QCARD" list "$absolute"
check "backup beside it" "runs written to" backup "$absolute" "$(win_path "$deep/backup.txt")"
long_name=$(printf 'b%.0s' {1..246}).txt
check "backup to a 250-character name" "runs written to" backup "$absolute" \
    "$(win_path "$top/$long_name")"
[[ -s $deep/backup.txt && -s $top/$long_name ]] || { echo "a backup is missing" >&2; status=1; }
check "unmark" "3 clusters freed" unmark --no-backup "$absolute"
check "bad-runs after unmark" "0 bad clusters in all" bad-runs "$absolute"
exit "$status"
