#!/usr/bin/env bash
# Prices `quorvane-cli unmark` the way a flash card would take it: every read
# and write that reaches the volume is recorded with strace (one pread64 or
# pwrite64 on the image is one command to the medium), then priced by
# bench/card_model.py for an A1 microSD card and a cheap USB stick, beside the
# floor for the same changes. On a 32 GiB sparse image made by
# `mkfs.fat -F 32 -s 8` (about 8.4 million clusters), five cases: clean, 100
# and 10,000 bad clusters spread over the volume, one in every FAT sector, and
# three long runs. Prints one markdown table (and keeps the JSON lines in the
# work folder as card-model.json).
#
#   bash bench/card_model.sh [path-to-quorvane-cli] [work-dir] [verb...]
#
# The verb defaults to `unmark`; the image path is appended to it.
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/release/cli/quorvane-cli}
work=${2:-build/bench-work}
shift $(($# > 2 ? 2 : $#)) || true
verb=("$@")
[[ ${#verb[@]} -gt 0 ]] || verb=(unmark)
for tool in strace python3 mkfs.fat; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is needed (apt-get install strace python3 dosfstools)" >&2
        exit 1
    fi
done
if [[ ! -x $cli ]]; then
    echo "quorvane-cli not found at $cli" >&2
    exit 1
fi

mkdir -p "$work"
work=$(realpath "$work")
image=$work/card-32g.img
rm -f "$image"
mkfs.fat -F 32 -s 8 -S 512 -C "$image" $((32 * 1024 * 1024)) >/dev/null
le() { od -An -t u"$2" -j "$1" -N "$2" "$image" | tr -d ' '; }
reserved=$(le 14 2)
per_fat=$(le 36 4)
head_sectors=$((reserved + 2 * per_fat))
# The reserved sectors and both FAT copies of the clean volume, put back
# before every case.
pristine=$work/card-head.bin
dd if="$image" of="$pristine" bs=512 count="$head_sectors" status=none

# Writes the bad mark 0x0FFFFFF7 into both FAT copies: "spread N" clusters
# evenly over the volume, "every_sector" (one in each FAT sector), or "runs
# LENGTH FIRST..." (a run of LENGTH clusters from each FIRST).
mark_bad() {
    python3 - "$image" "$reserved" "$per_fat" "$@" <<'PY'
import struct, sys
image, reserved, per_fat = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(image, "r+b") as f:
    f.seek(32)
    total, = struct.unpack("<I", f.read(4))
    clusters = (total - reserved - 2 * per_fat) // 8
    args = sys.argv[4:]
    if args[0] == "spread":
        n = int(args[1])
        targets = [3 + i * (clusters - 2) // n for i in range(n)]
    elif args[0] == "every_sector":
        targets = list(range(5, clusters + 2, 128))
    else:
        length = int(args[1])
        targets = [c for first in args[2:] for c in range(int(first), int(first) + length)]
    for copy in (0, 1):
        base = (reserved + copy * per_fat) * 512
        for c in targets:
            f.seek(base + c * 4)
            f.write(struct.pack("<I", 0x0FFFFFF7))
PY
}
case_clean() { :; }
case_spread_100() { mark_bad spread 100; }
case_spread_10000() { mark_bad spread 10000; }
case_every_sector() { mark_bad every_sector; }
case_long_runs() { mark_bad runs 20000 100000 3000000 7000000; }

out=$work/card-model.json
: >"$out"
for name in clean spread_100 spread_10000 every_sector long_runs; do
    dd if="$pristine" of="$image" bs=512 conv=notrunc status=none
    "case_$name"
    before=$work/card-before.bin
    after=$work/card-after.bin
    dd if="$image" of="$before" bs=512 skip="$reserved" count=$((2 * per_fat)) status=none
    trace=$work/card-$name.trace
    strace -f -y -s 0 -e trace=pread64,pwrite64,preadv,pwritev,preadv2,pwritev2,read,write \
        -o "$trace" "$cli" "${verb[@]}" "$image" >/dev/null 2>&1 || true
    dd if="$image" of="$after" bs=512 skip="$reserved" count=$((2 * per_fat)) status=none
    python3 bench/card_model.py price --trace "$trace" --image "$image" --before "$before" \
        --after "$after" --reserved "$reserved" --per-fat "$per_fat" --case "$name" >>"$out"
    rm -f "$before" "$after" "$trace"
done
echo "image: 32 GiB, reserved sectors $reserved, sectors per FAT $per_fat; verb: ${verb[*]}"
python3 bench/card_model.py table "$out"
rm -f "$image" "$pristine"
