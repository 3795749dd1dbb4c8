#!/usr/bin/env bash
# Times `quorvane-cli unmark --verify=read` against the plain `unmark` (with
# and without its automatic backup) on a 32 GiB sparse FAT32 image with 4 KiB
# clusters and 10,000 bad clusters spread over the whole volume. The marks are
# written again before every timed run, outside the timing; best of RUNS.
#
#   bash bench/unmark_verify.sh [path-to-quorvane-cli] [work-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/release/cli/quorvane-cli}
work=${2:-build/bench-work}
runs=${RUNS:-3}
if [[ ! -x $cli ]]; then
    echo "quorvane-cli not found at $cli" >&2
    exit 1
fi
mkdir -p "$work"
image=$work/verify-32g.img
rm -f "$image"
mkfs.fat -F 32 -s 8 -S 512 -C "$image" $((32 * 1024 * 1024)) >/dev/null
export XDG_STATE_HOME=$work/state
# With FILL=1 the bad clusters' data is written once, so the tests read
# allocated blocks rather than holes of the sparse image.
fill=${FILL:-0}

# The bad mark 0x0FFFFFF7 in both FAT copies of 10,000 clusters spread evenly.
mark_spread() {
    python3 - "$image" "$fill" <<'PY'
import struct, sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    reserved, = struct.unpack_from("<H", boot, 14)
    spc = boot[13]
    total, = struct.unpack_from("<I", boot, 32)
    per_fat, = struct.unpack_from("<I", boot, 36)
    clusters = (total - reserved - 2 * per_fat) // spc
    targets = [3 + i * (clusters - 2) // 10000 for i in range(10000)]
    if sys.argv[2] == "1" and boot[3:11] != b"FILLED  ":
        first_data = reserved + 2 * per_fat
        for c in targets:
            f.seek((first_data + (c - 2) * spc) * 512)
            f.write(b"\xC3" * (spc * 512))
        f.seek(3)
        f.write(b"FILLED  ")  # the OEM name field remembers the filling
    for copy in (0, 1):
        base = (reserved + copy * per_fat) * 512
        for c in targets:
            f.seek(base + c * 4)
            f.write(struct.pack("<I", 0x0FFFFFF7))
PY
}

# Best-of-N wall time in seconds of the command, marks written before each run.
best() {
    local best=""
    for ((i = 0; i < runs; i++)); do
        mark_spread
        local start=$EPOCHREALTIME
        "$@" >"$work/last.log" 2>/dev/null
        local end=$EPOCHREALTIME
        grep -q '^;10000 clusters freed' "$work/last.log" || { echo "unexpected: $(tail -1 "$work/last.log")" >&2; exit 1; }
        local took
        took=$(python3 -c "print(f'{$end - $start:.3f}')")
        if [[ -z $best ]] || python3 -c "import sys; sys.exit(0 if $took < $best else 1)"; then
            best=$took
        fi
    done
    echo "$best"
}

plain=$(best "$cli" unmark --no-backup "$image")
backup=$(best "$cli" unmark "$image")
verify=$(best "$cli" unmark --no-backup --verify=read "$image")
echo "unmark --no-backup:              ${plain} s"
echo "unmark (automatic backup):       ${backup} s"
echo "unmark --no-backup --verify=read: ${verify} s"
python3 -c "print(f'verify=read / plain: {$verify / $plain:.2f}x')"
rm -f "$image"
