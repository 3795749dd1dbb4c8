#!/usr/bin/env bash
# Times `quorvane-cli unmark` on a 32 GiB sparse FAT32 image with 4 KiB
# clusters (about 8.4 million clusters) against `fsck.fat -n` and against the
# floor of a run that changes every FAT page: a `dd bs=64K` read of both FAT
# copies plus a `dd bs=64K conv=fsync` write of the same bytes back, measured
# in the same run and warm cache; prints the ratios and the peak memory of
# each. Four volumes: clean (no bad cluster), four short runs of bad clusters,
# 10,000 bad clusters spread over the whole volume, and a bad cluster in every
# FAT sector. The bad marks are written again (and made durable) before every
# timed unmark, outside the timing.
#
#   bash bench/unmark_vs_fsck.sh [path-to-quorvane-cli] [work-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/release/cli/quorvane-cli}
work=${2:-build/bench-work}
runs=${RUNS:-3}
if [[ ! -x $cli ]]; then
    echo "quorvane-cli not found at $cli (build with: cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release && cmake --build build/release)" >&2
    exit 1
fi
for tool in /usr/bin/time python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is needed (apt-get install time python3)" >&2
        exit 1
    fi
done

mkdir -p "$work"
image=$work/bench-32g.img
rm -f "$image"

mkfs.fat -F 32 -s 8 -S 512 -C "$image" $((32 * 1024 * 1024)) >/dev/null

# Boot-sector fields, read little-endian at their offsets.
le() { od -An -t u"$2" -j "$1" -N "$2" "$image" | tr -d ' '; }
reserved=$(le 14 2)
per_fat=$(le 36 4)
echo "image: $image, reserved sectors $reserved, sectors per FAT $per_fat"

# Writes the bad mark 0x0FFFFFF7 into both FAT copies for the clusters given
# as "spread N" (N clusters evenly over the volume) or as a list.
mark_bad() {
    python3 - "$image" "$reserved" "$per_fat" "$@" <<'PY'
import os, struct, sys
image, reserved, per_fat = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(image, "r+b") as f:
    f.seek(32)
    total, = struct.unpack("<I", f.read(4))
    spc = 8
    clusters = (total - reserved - 2 * per_fat) // spc
    args = sys.argv[4:]
    if args[0] == "spread":
        n = int(args[1])
        targets = [3 + i * (clusters - 2) // n for i in range(n)]
    elif args[0] == "every_sector":
        # One cluster in each FAT sector (128 entries a sector).
        targets = [c for c in range(5, clusters + 2, 128)]
    else:
        targets = [int(a) for a in args]
    for copy in (0, 1):
        base = (reserved + copy * per_fat) * 512
        for c in targets:
            f.seek(base + c * 4)
            f.write(struct.pack("<I", 0x0FFFFFF7))
    # On the disk before the timing starts: the timed command must not pay
    # for writing out the marks of this preparation.
    f.flush()
    os.fsync(f.fileno())
PY
}
none() { :; }
four_runs() { mark_bad 1000 1001 1002 1003 500000 500001 500002 500003 \
    4000000 4000001 4000002 4000003 8000000 8000001 8000002 8000003; }
spread() { mark_bad spread 10000; }
every_sector() { mark_bad every_sector; }

# best-of-N wall time in seconds and peak RSS in KiB: "seconds kib"; the
# first argument is run before each repetition, untimed.
measure() {
    local prepare=$1
    shift
    local best="" peak=0 stats
    stats=$(mktemp)
    for ((i = 0; i < runs; i++)); do
        "$prepare"
        local start=$EPOCHREALTIME
        /usr/bin/time -o "$stats" -f '%M' "$@" >/dev/null 2>&1 || true
        local end=$EPOCHREALTIME
        local t m
        t=$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.4f", b - a}')
        m=$(tail -1 "$stats")
        if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a<b)}'; then best=$t; fi
        ((m > peak)) && peak=$m
    done
    rm -f "$stats"
    echo "$best $peak"
}

# Warm the cache once.
dd if="$image" of=/dev/null bs=1M count=$(((reserved + 2 * per_fat) / 2048 + 1)) 2>/dev/null

read -r dd_s dd_kib < <(measure none dd if="$image" of=/dev/null bs=512 skip="$reserved" count=$((2 * per_fat)))
# The floor: both FAT copies read, and the same bytes written back durably.
fat_at=$((reserved * 512))
fat_bytes=$((2 * per_fat * 512))
fats=$work/bench-fats.bin
dd if="$image" of="$fats" bs=64K iflag=skip_bytes,count_bytes skip="$fat_at" count="$fat_bytes" 2>/dev/null
read -r read_s read_kib < <(measure none dd if="$image" of=/dev/null bs=64K \
    iflag=skip_bytes,count_bytes skip="$fat_at" count="$fat_bytes")
read -r write_s write_kib < <(measure none dd if="$fats" of="$image" bs=64K \
    oflag=seek_bytes seek="$fat_at" conv=notrunc,fsync)
rm -f "$fats"
floor_s=$(awk -v a="$read_s" -v b="$write_s" 'BEGIN{printf "%.4f", a + b}')
printf '%-40s %10s %12s\n' "command" "seconds" "peak KiB"
printf '%-40s %10s %12s\n' "dd bs=512 (both FAT copies)" "$dd_s" "$dd_kib"
printf '%-40s %10s %12s\n' "dd bs=64K read (both FAT copies)" "$read_s" "$read_kib"
printf '%-40s %10s %12s\n' "dd bs=64K conv=fsync (same bytes back)" "$write_s" "$write_kib"
printf '%-40s %10s\n' "floor (read + write back)" "$floor_s"
for case in none four_runs spread every_sector; do
    "$case"
    read -r fsck_s fsck_kib < <(measure "$case" fsck.fat -n "$image")
    read -r unmark_s unmark_kib < <(measure "$case" "$cli" unmark "$image")
    printf '%-40s %10s %12s\n' "fsck.fat -n ($case)" "$fsck_s" "$fsck_kib"
    printf '%-40s %10s %12s\n' "quorvane-cli unmark ($case)" "$unmark_s" "$unmark_kib"
    awk -v u="$unmark_s" -v d="$floor_s" -v f="$fsck_s" -v c="$case" \
        'BEGIN{printf "  %s: unmark / floor = %.2f, unmark / fsck = %.2f\n", c, (d>0?u/d:0), (f>0?u/f:0)}'
done
# The marks of the last case are gone after the last unmark: check that none is left.
"$cli" bad-runs "$image" | tail -1
rm -f "$image"

# The same on a volume 32 times smaller: the peak memory must not follow the size.
small=$work/bench-1g.img
rm -f "$small"
mkfs.fat -F 32 -s 8 -S 512 -C "$small" $((1024 * 1024)) >/dev/null
read -r small_s small_kib < <(measure none "$cli" unmark "$small")
printf 'unmark on 1 GiB: %s s, peak %s KiB\n' "$small_s" "$small_kib"
rm -f "$small"
