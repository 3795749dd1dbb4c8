#!/usr/bin/env bash
# quorvane-cli.exe under Wine and the Linux build's quorvane-cli list the bad
# runs of copies of the same mkfs.fat images, write backups, unmark them and
# restore the backups: the runs listed, the --json outputs of bad-runs and
# info and the backups (but for their time and volume name) must be the
# same, and the images identical byte for byte after unmark and after
# restore, fsck.fat -n content and the files intact. The images hold files
# and bad marks, and one is damaged: a bad mark in one FAT copy only and a bad
# mark on a cluster a file uses, and a boot-sector label that differs from the
# root directory's.
# With ANSWERED_CLI_EXE (quorvane-cli's code with drive X: answered as a card
# in a card reader, whose medium is a third copy), unmark X: must leave the
# same bytes as the Linux build's unmark of the image.
# Usage: unmark_matches_linux.sh WINDOWS_EXE LINUX_CLI [ANSWERED_CLI_EXE]
# (WINEPREFIX set by the caller)
set -euo pipefail
exe=$1
linux_cli=$2
answered_exe=${3:-}
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
# A folder name that is not ASCII and holds a blank: the Windows build reads
# its arguments as UTF-16 and must name the same files.
work="$top/dossier été"
mkdir "$work"

# Puts 0x0FFFFFF7 into the entries of the clusters in the FAT copies named.
mark() {
    python3 - "$@" <<'PY'
import struct, sys
image, copies, clusters = sys.argv[1], sys.argv[2], sys.argv[3:]
with open(image, 'r+b') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    for copy in map(int, copies.split(',')):
        for cluster in map(int, clusters):
            f.seek((reserved + copy * per_fat) * 512 + 4 * cluster)
            f.write(struct.pack('<I', 0x0FFFFFF7))
PY
}

first_cluster() {  # of ::NAME, from the root directory's 8.3 entry (mdir is not enough)
    python3 - "$1" "$2" <<'PY'
import struct, sys
image, name = sys.argv[1], sys.argv[2].upper().ljust(8)[:8] + 'TXT'
with open(image, 'rb') as f:
    boot = f.read(512)
    reserved = struct.unpack_from('<H', boot, 14)[0]
    fats = boot[16]
    per_fat = struct.unpack_from('<I', boot, 36)[0]
    per_cluster = boot[13]
    root = struct.unpack_from('<I', boot, 44)[0]
    data = reserved + fats * per_fat
    f.seek((data + (root - 2) * per_cluster) * 512)
    entries = f.read(per_cluster * 512)
    for at in range(0, len(entries), 32):
        if entries[at:at + 11].decode('latin-1') == name:
            hi = struct.unpack_from('<H', entries, at + 20)[0]
            lo = struct.unpack_from('<H', entries, at + 26)[0]
            print(hi << 16 | lo)
PY
}

# A JSON document with every text that names the image made the same.
same_json() {
    python3 - "$1" "$2" <<'PY'
import json, sys
def norm(value):
    if isinstance(value, dict):
        return {k: norm(v) for k, v in value.items()}
    if isinstance(value, list):
        return [norm(v) for v in value]
    if isinstance(value, str) and ('linux.img' in value or 'windows.img' in value):
        return 'IMAGE'
    return value
docs = [norm(json.loads(open(p, encoding='utf-8').read())) for p in sys.argv[1:3]]
sys.exit(0 if docs[0] == docs[1] else 1)
PY
}
# A backup without the lines that name its time and its volume.
backup_body() {
    tr -d '\r' <"$1" | grep -viE '^# *(time|volume)' || true
}
win() {  # quorvane-cli.exe with the rest of the arguments, standard error dropped
    WINEDEBUG=-all "$wine" "$exe" "$@" 2>/dev/null
}
win_path() {  # a Linux path as Wine's Z: drive names it
    echo "Z:$(sed 's|/|\\|g' <<<"$1")"
}

status=0
for kind in plain damaged; do
    image=$work/$kind.img
    mkfs.fat -F 32 -C -S 512 -s 1 -n QCARD "$image" 40000 >/dev/null
    head -c 300000 /dev/urandom >"$work/data.bin"
    echo "hello" >"$work/small.txt"
    mcopy -i "$image" "$work/data.bin" ::DATA.TXT
    mcopy -i "$image" "$work/small.txt" ::SMALL.TXT
    mark "$image" 0,1 3000 3001 3002 9000 20000
    if [[ $kind == damaged ]]; then
        mark "$image" 0 12000
        mark "$image" 0,1 "$(first_cluster "$image" DATA)"
        # The boot sector's label differs from the root directory's, as
        # after a label set by Windows: both builds show the root's.
        printf 'BOOTSIDE   ' | dd of="$image" bs=1 seek=71 conv=notrunc status=none
    fi
    cp "$image" "$work/linux.img"
    cp "$image" "$work/windows.img"
    # The runs of bad clusters both builds list beforehand.
    runs() { grep -E '^[0-9]+(-[0-9]+)?'$'\t''; bad|bad clusters in all' || true; }
    linux_runs=$("$linux_cli" bad-runs "$work/linux.img" 2>/dev/null | runs)
    windows_runs=$(WINEDEBUG=-all "$wine" "$exe" bad-runs \
        "Z:$(sed 's|/|\\|g' <<<"$work/windows.img")" 2>/dev/null | tr -d '\r' | runs)
    if [[ -z $linux_runs || $linux_runs != "$windows_runs" ]]; then
        printf '%s: bad-runs differ:\n%s\n--\n%s\n' "$kind" "$linux_runs" "$windows_runs" >&2
        status=1
    fi
    # --json of bad-runs and info, and the backups, from both builds.
    for verb in bad-runs info; do
        "$linux_cli" "$verb" --json "$work/linux.img" >"$work/linux.json" 2>/dev/null || true
        win "$verb" --json "$(win_path "$work/windows.img")" >"$work/windows.json" || true
        if ! same_json "$work/linux.json" "$work/windows.json"; then
            echo "$kind: $verb --json differs:" >&2
            diff "$work/linux.json" <(tr -d '\r' <"$work/windows.json") | head -20 >&2 || true
            status=1
        fi
    done
    "$linux_cli" backup "$work/linux.img" "$work/linux.bak" >/dev/null 2>&1 || true
    win backup "$(win_path "$work/windows.img")" "$(win_path "$work/windows.bak")" >/dev/null || true
    if [[ ! -s $work/linux.bak || $(backup_body "$work/linux.bak") != "$(backup_body "$work/windows.bak")" ]]; then
        echo "$kind: the backups differ:" >&2
        diff <(backup_body "$work/linux.bak") <(backup_body "$work/windows.bak") | head -20 >&2 || true
        status=1
    fi
    "$linux_cli" unmark "$work/linux.img" >"$work/linux.out" 2>&1 || true
    WINEDEBUG=-all "$wine" "$exe" unmark "Z:$(sed 's|/|\\|g' <<<"$work/windows.img")" \
        >"$work/windows.out" 2>&1 || true
    if ! cmp -s "$work/linux.img" "$work/windows.img"; then
        echo "$kind: the images differ after unmark" >&2
        cmp "$work/linux.img" "$work/windows.img" | head -3 >&2 || true
        tail -5 "$work/windows.out" >&2
        status=1
    fi
    if cmp -s "$image" "$work/windows.img"; then
        echo "$kind: unmark under Wine changed nothing" >&2
        status=1
    fi
    if [[ -n $answered_exe ]]; then
        cp "$image" "$work/answered.img"
        QUORVANE_ANSWERED_MEDIUM=$(win_path "$work/answered.img") \
            WINEDEBUG=-all "$wine" "$answered_exe" unmark X: >"$work/answered.out" 2>&1 || true
        if ! cmp -s "$work/linux.img" "$work/answered.img"; then
            echo "$kind: unmark X: (answered drive) differs from the Linux build's unmark" >&2
            cmp "$work/linux.img" "$work/answered.img" | head -3 >&2 || true
            tail -5 "$work/answered.out" >&2
            status=1
        fi
    fi
    # Each build restores its own backup (of the image before unmark).
    cp "$work/windows.img" "$work/unmarked.img"
    "$linux_cli" restore "$work/linux.img" "$work/linux.bak" >/dev/null 2>&1 || true
    win restore "$(win_path "$work/windows.img")" "$(win_path "$work/windows.bak")" >/dev/null || true
    if ! cmp -s "$work/linux.img" "$work/windows.img"; then
        echo "$kind: the images differ after restore" >&2
        status=1
    fi
    if cmp -s "$work/unmarked.img" "$work/windows.img"; then
        echo "$kind: restore under Wine changed nothing" >&2
        status=1
    fi
    mcopy -o -i "$work/unmarked.img" ::SMALL.TXT "$work/back.txt"
    cmp -s "$work/small.txt" "$work/back.txt" || { echo "$kind: SMALL.TXT changed" >&2; status=1; }
    # The damaged image keeps the bad mark on DATA.TXT's cluster, as it must.
    if [[ $kind == plain ]]; then
        fsck.fat -n "$work/unmarked.img" >/dev/null || { echo "$kind: fsck.fat -n complains" >&2; status=1; }
        mcopy -o -i "$work/unmarked.img" ::DATA.TXT "$work/back.bin"
        cmp -s "$work/data.bin" "$work/back.bin" || { echo "$kind: DATA.TXT changed" >&2; status=1; }
    fi
    grep -h 'clusters freed' "$work/linux.out" "$work/windows.out" \
        ${answered_exe:+"$work/answered.out"} | sed "s/^/$kind: /"
done
exit "$status"
