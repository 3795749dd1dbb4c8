#!/usr/bin/env bash
# Checks that quorvane-cli --help and its man page name the same verbs and
# long options:
#   bash tests/package/check_help_man.sh QUORVANE_CLI MAN_PAGE
# MAN_PAGE is the troff page, plain or gzipped. The page is rendered with man;
# each "## VERB" subsection of COMMANDS is one verb's part.
#   - the verbs of --help are the subsections of COMMANDS, both ways;
#   - each option of VERB --help (but --help and --help-all, which every verb
#     has) appears in that verb's part, and each --option in that part is one
#     of VERB --help;
#   - the program's own options (--help, --help-all, --version) appear in
#     OPTIONS, and every --option there is one of them;
#   - every other --option on the page is an option of some verb;
#   - each positional argument of VERB --help appears in that verb's part;
#   - each exit status a verb's help names is an item of EXIT STATUS.
# --mark is the first word of a task text, not an option, and is not counted.
set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 QUORVANE_CLI MAN_PAGE" >&2
    exit 2
fi
cli=$1
page=$2
task_words=(--mark)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Rendered wide and without hyphenation so that no option is cut at a line end.
LC_ALL=C.UTF-8 MANWIDTH=400 MANROFFOPT=-rHY=0 man -l "$page" 2>/dev/null | col -bx >"$work/page"
if ! grep -q '^COMMANDS$' "$work/page"; then
    echo "FAIL: $page has no COMMANDS section" >&2
    exit 1
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Section NAME of the rendered page (a heading at column 0), to the next one.
section() {
    awk -v name="$1" '/^[^ ]/ { inside = ($0 == name); next } inside' "$work/page"
}
# Subsection VERB of COMMANDS (a heading indented three blanks), to the next
# heading of either kind.
subsection() {
    awk -v name="$1" '
        /^[^ ]/ { in_commands = ($0 == "COMMANDS"); inside = 0; next }
        in_commands && /^   [^ ]/ { inside = ($0 == "   " name); next }
        inside' "$work/page"
}
# Every --option word in the text on standard input, once, less the task words.
long_options() {
    grep -oE -- '--[a-z][a-z0-9-]*[a-z0-9]' | sort -u | grep -vxF -f <(printf '%s\n' "${task_words[@]}") || true
}
# The long options a --help text declares: the names that start its lines
# under "Options:", not words of the explanations.
declared_options() {
    awk '/^[^ ]/ { inside = ($0 == "Options:"); next } inside && /^  -/' |
        grep -oE -- '^  (-[a-zA-Z],)?--[a-z][a-z0-9-]*' | grep -oE -- '--[a-z0-9-]+' | sort -u
}
# The section of a --help text named $1 ("Subcommands:", "Positionals:"):
# the first word of each of its lines.
section_words() {
    awk -v name="$1" '/^[^ ]/ { inside = ($0 == name); next } inside && /^  [^ ]/ { print $1 }'
}
contains() {
    grep -qxF -- "$1" <<<"$2"
}

"$cli" --help >"$work/help"
mapfile -t verbs < <(section_words "Subcommands:" <"$work/help")
if [[ ${#verbs[@]} -eq 0 ]]; then
    fail "$cli --help lists no verbs"
fi
man_verbs=$(section COMMANDS | grep -E '^   [^ ]' | sed 's/^   //' || true)

# Verbs, both ways.
for verb in "${verbs[@]}"; do
    contains "$verb" "$man_verbs" || fail "verb $verb of --help has no subsection in COMMANDS"
done
while read -r verb; do
    [[ -z $verb ]] && continue
    contains "$verb" "$(printf '%s\n' "${verbs[@]}")" ||
        fail "subsection $verb of COMMANDS is no verb of --help"
done <<<"$man_verbs"

# The program's own options.
top_options=$(declared_options <"$work/help")
man_top=$(section OPTIONS | long_options)
for option in $top_options; do
    contains "$option" "$man_top" || fail "option $option of --help is not in OPTIONS"
done
for option in $man_top; do
    contains "$option" "$top_options" || fail "option $option in OPTIONS is no option of --help"
done

# Each verb's options, positionals and exit statuses.
all_options=$top_options
man_statuses=$(section "EXIT STATUS" | grep -oE '^       [0-9][0-9, ]*$' | grep -oE '[0-9]+' || true)
for verb in "${verbs[@]}"; do
    "$cli" "$verb" --help >"$work/help.$verb"
    options=$(declared_options <"$work/help.$verb" | grep -vxE -- '--help|--help-all' || true)
    all_options+=$'\n'$options
    part=$(subsection "$verb")
    part_options=$(long_options <<<"$part")
    for option in $options; do
        contains "$option" "$part_options" ||
            fail "option $option of $verb --help is not in the man page's part on $verb"
    done
    for option in $part_options; do
        contains "$option" "$options" ||
            fail "option $option in the man page's part on $verb is no option of $verb --help"
    done
    for positional in $(section_words "Positionals:" <"$work/help.$verb"); do
        grep -qw -- "$positional" <<<"$part" ||
            fail "argument $positional of $verb --help is not in the man page's part on $verb"
    done
    # "Exit status: 0 done; 2 usage; ... 130 cancelled by Ctrl-C (SIGINT), 143 by SIGTERM"
    for status in $(grep -oE 'Exit status:.*' "$work/help.$verb" | grep -oE '\b[0-9]+\b' | sort -u); do
        contains "$status" "$man_statuses" ||
            fail "exit status $status of $verb --help is not an item of EXIT STATUS"
    done
done

# Any other --option on the page.
for option in $(long_options <"$work/page"); do
    contains "$option" "$all_options" || fail "option $option on the man page is no option of quorvane-cli"
done

if ((failures > 0)); then
    echo "$failures difference(s) between $cli --help and $page"
    exit 1
fi
echo "quorvane-cli --help and $page agree: ${#verbs[@]} verbs, $(sort -u <<<"$all_options" | grep -c .) long options"
