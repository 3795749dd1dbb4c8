#!/usr/bin/env bash
# Times `quorvane-cli unmark` on a 32 GiB sparse FAT32 image with 4 KiB
# clusters (about 8.4 million clusters) against `fsck.fat -n` and against a
# plain `dd bs=512` read of one FAT copy, in the same run and warm cache, and
# prints the ratios and the peak memory of each.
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
if [[ ! -x /usr/bin/time ]]; then
    echo "/usr/bin/time is needed (apt-get install time)" >&2
    exit 1
fi

mkdir -p "$work"
image=$work/bench-32g.img
rm -f "$image"

mkfs.fat -F 32 -s 8 -S 512 -C "$image" $((32 * 1024 * 1024)) >/dev/null

# Boot-sector fields, read little-endian at their offsets.
le() { od -An -t u"$2" -j "$1" -N "$2" "$image" | tr -d ' '; }
reserved=$(le 14 2)
per_fat=$(le 36 4)
echo "image: $image, reserved sectors $reserved, sectors per FAT $per_fat"

# Marks some clusters bad so that unmark has work in several FAT sectors.
for c in 1000 500000 4000000 8000000; do
    "$cli" run "--mark as bad cluster $c count 4 on volume $image" >/dev/null 2>&1
done

# best-of-N wall time in seconds and peak RSS in KiB: "seconds kib"
measure() {
    local best="" peak=0 stats
    stats=$(mktemp)
    for ((i = 0; i < runs; i++)); do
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
dd if="$image" of=/dev/null bs=1M skip=0 count=$(((reserved + 2 * per_fat) / 2048 + 1)) 2>/dev/null

read -r dd_s dd_kib < <(measure dd if="$image" of=/dev/null bs=512 skip="$reserved" count="$per_fat")
read -r fsck_s fsck_kib < <(measure fsck.fat -n "$image")
read -r unmark_s unmark_kib < <(measure "$cli" unmark "$image")

printf '%-28s %10s %12s\n' "command" "seconds" "peak KiB"
printf '%-28s %10s %12s\n' "dd bs=512 (one FAT copy)" "$dd_s" "$dd_kib"
printf '%-28s %10s %12s\n' "fsck.fat -n" "$fsck_s" "$fsck_kib"
printf '%-28s %10s %12s\n' "quorvane-cli unmark" "$unmark_s" "$unmark_kib"
awk -v u="$unmark_s" -v d="$dd_s" -v f="$fsck_s" \
    'BEGIN{printf "unmark / dd   = %.2f\nunmark / fsck = %.2f\n", (d>0?u/d:0), (f>0?u/f:0)}'
rm -f "$image"

# The same on a volume 32 times smaller: the peak memory must not follow the size.
small=$work/bench-1g.img
rm -f "$small"
mkfs.fat -F 32 -s 8 -S 512 -C "$small" $((1024 * 1024)) >/dev/null
read -r small_s small_kib < <(measure "$cli" unmark "$small")
printf 'unmark on 1 GiB: %s s, peak %s KiB (32 GiB: %s KiB)\n' "$small_s" "$small_kib" "$unmark_kib"
rm -f "$small"
