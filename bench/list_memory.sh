#!/usr/bin/env bash
# Peak memory (maximum resident set size, from /usr/bin/time -v) of
# `quorvane-cli restore IMAGE FILE` and `quorvane-cli mark-bad --from=FILE
# IMAGE` when FILE is 1 GiB of junk: random bytes, and a sparse file (NUL
# bytes, no line end at all). Both must be refused at their first line
# without the rest being read, so the peak stays that of a small run.
# The junk files are deleted at the end.
#
#   bash bench/list_memory.sh [path-to-quorvane-cli] [work-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

cli=${1:-build/release/cli/quorvane-cli}
work=${2:-build/bench-work}
if [[ ! -x $cli ]]; then
    echo "quorvane-cli not found at $cli" >&2
    exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "/usr/bin/time not found (Debian package time)" >&2
    exit 1
fi
mkdir -p "$work"
image=$work/memory.img
random=$work/junk-random-1g
sparse=$work/junk-sparse-1g
trap 'rm -f "$image" "$random" "$sparse"' EXIT
rm -f "$image"
mkfs.fat -F 32 -S 512 -C "$image" 40000 >/dev/null
head -c 1G /dev/urandom >"$random"
truncate -s 1G "$sparse"
export XDG_STATE_HOME=$work/state

# One line per run: the command, its exit status, its peak memory and the
# first line it wrote to standard error.
measure() {
    local name=$1
    shift
    local status=0
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || status=$?
    local peak
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
    printf '%-22s exit %s  peak %6d KiB  %s\n' "$name" "$status" "$peak" \
        "$(head -n 1 "$work/err.txt" | cut -c 1-100)"
}

measure "restore random" "$cli" restore "$image" "$random"
measure "restore sparse" "$cli" restore "$image" "$sparse"
measure "mark-bad random" "$cli" mark-bad --from="$random" "$image"
measure "mark-bad sparse" "$cli" mark-bad --from="$sparse" "$image"
# The same small run on a one-line list, for comparison.
printf '5000\n' >"$work/one.list"
measure "mark-bad one line" "$cli" mark-bad --dry-run --from="$work/one.list" "$image"
rm -f "$work/one.list" "$work/time.txt" "$work/err.txt"
