#!/usr/bin/env bash
# Sets everything up, builds, and runs the main job on a demo volume that it
# makes itself: a FAT32 image with files and a few clusters marked bad. It
# shows the bad runs, gives them back, and shows that none are left and that
# fsck.fat is satisfied. With a display, the wizard then opens with the demo
# volume listed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"

cli=build/release/cli/quorvane-cli
demo=build/demo
image=$demo/demo-volume.img
mkdir -p "$demo"
rm -f "$image"

step() { printf '\n== %s\n' "$*"; }

step "Making a 40 MiB FAT32 image with files: $image"
mkfs.fat -F 32 -S 512 -s 1 -n DEMO -C "$image" 40960 >/dev/null
head -c 300000 /dev/urandom >"$demo/random.bin"
mcopy -i "$image" README.md "$demo/random.bin" ::/
mdir -i "$image" ::/

step "Marking three runs of clusters bad"
"$cli" run "--mark as bad cluster 20000 count 3 on volume $image" >/dev/null
"$cli" run "--mark as bad cluster 40000-40009 on volume $image" >/dev/null
"$cli" run "--mark as bad clusters 80000 on volume $image" >/dev/null

step "Bad runs before"
"$cli" bad-runs "$image"

step "Giving the bad clusters back"
"$cli" unmark "$image"

step "Bad runs after"
"$cli" bad-runs "$image"

step "fsck.fat -n"
fsck.fat -n "$image"

step "Files read back"
mcopy -o -i "$image" ::/random.bin "$demo/random.back"
cmp "$demo/random.bin" "$demo/random.back" && echo "random.bin is byte-identical"

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/release/ui/quorvane ]]; then
    step "Opening the wizard with the demo volume listed"
    build/release/ui/quorvane "$image"
fi
