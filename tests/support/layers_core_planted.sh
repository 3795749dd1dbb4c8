#!/usr/bin/env bash
# The layer check must refuse a copy of the tree in which the wizard's core
# includes a toolkit header or a header of the Qt view, and name the file.
set -euo pipefail
source_dir=$1
for planted in '#include <QString>' '#include "ui/wizard.h"'; do
    work=$(mktemp -d)
    for layer in engine platform fat32 volume task cli ui; do
        cp -r "$source_dir/$layer" "$work/"
    done
    printf '%s\n' "$planted" >>"$work/ui/core/wizard_core.cpp"
    if output=$(bash "$source_dir/scripts/check_layers.sh" "$work" 2>&1); then
        echo "the layer check passed a core with: $planted" >&2
        rm -rf "$work"
        exit 1
    fi
    rm -rf "$work"
    grep -q 'ui/core/wizard_core.cpp:[0-9]*: ui/core/ includes a toolkit or view header' <<<"$output" || {
        echo "unexpected output: $output" >&2
        exit 1
    }
    echo "refused: $output"
done
