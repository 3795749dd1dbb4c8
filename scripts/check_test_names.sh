#!/usr/bin/env bash
# Fails when a test of the given build directory is named by a printed value
# instead of a row name: raw object bytes ("32-byte object <E4-5D ...>") or a
# hexadecimal address, both of which change from build to build, so that such a
# case cannot be named or run again by name. A directory that lists no test at
# all fails too, so that a wrong path does not pass.
set -euo pipefail
build=${1:?usage: check_test_names.sh BUILD_DIR}

listing=$(ctest --test-dir "$build" -N)
names=$(sed -n 's/^ *Test *#[0-9]*: //p' <<<"$listing")
if [[ -z $names ]]; then
    echo "$build lists no tests" >&2
    exit 1
fi
if unstable=$(grep -E 'byte object|0x[0-9A-Fa-f]' <<<"$names"); then
    echo "test names that change from build to build ($(wc -l <<<"$unstable")):" >&2
    echo "$unstable" >&2
    exit 1
fi
echo "$(wc -l <<<"$names") test names in $build, none made of raw bytes or an address"
