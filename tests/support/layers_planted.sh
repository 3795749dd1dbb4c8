#!/usr/bin/env bash
# The layer check must refuse a copy of the tree in which fat32/ includes a
# header of task/, and name the file and the two layers.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for layer in engine platform fat32 volume task cli ui; do
    cp -r "$source_dir/$layer" "$work/"
done
printf '#include "task/task_runner.h"\n' >>"$work/fat32/boot_sector.h"
if output=$(bash "$source_dir/scripts/check_layers.sh" "$work" 2>&1); then
    echo "the layer check passed a tree with an upward include" >&2
    exit 1
fi
grep -q 'fat32/boot_sector.h:[0-9]*: fat32/ includes task/, a layer above it' <<<"$output" || {
    echo "unexpected output: $output" >&2
    exit 1
}
echo "refused: $output"
