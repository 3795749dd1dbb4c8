#!/usr/bin/env bash
# The test-name check must pass a listing of row names and refuse one that
# holds a test named by raw object bytes, one named by an address, and an
# empty listing. Each listing is a build directory with only a CTest file.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# listing DIR NAME...: a build directory whose tests have these names.
listing() {
    local dir=$work/$1
    shift
    mkdir -p "$dir"
    : >"$dir/CTestTestfile.cmake"
    for name in "$@"; do
        printf 'add_test([=[%s]=] "true")\n' "$name" >>"$dir/CTestTestfile.cmake"
    done
}
check() {
    bash "$source_dir/scripts/check_test_names.sh" "$work/$1" 2>&1
}

good=(texts/command_line_split.gives_these_words/empty_text layers.tree)
listing good "${good[@]}"
listing bytes "${good[@]}" \
    "texts/command_line_split.gives_these_words/32-byte object <E4-5D 30-0B 00-00>"
listing address "${good[@]}" "rows/suite.case/0x7ffd5e2a10c0"
listing empty

output=$(check good) || {
    echo "the check refused row names: $output" >&2
    exit 1
}
for dir in bytes address empty; do
    if output=$(check "$dir"); then
        echo "the check passed the $dir listing: $output" >&2
        exit 1
    fi
    echo "$dir refused: $output"
done
grep -q '32-byte object <E4-5D' <<<"$(check bytes)" || {
    echo "the refusal does not name the test" >&2
    exit 1
}
