#!/usr/bin/env bash
# Shows that check_help_man.sh catches a man page that drifts from --help:
#   bash tests/package/check_help_man_planted.sh QUORVANE_CLI MAN_SOURCE.scd
# Each copy of the source with one planted difference must fail, naming that
# difference (whether the page as it is agrees is man_page.help_agrees's part).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cli=$1
source=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# plant NAME EXPECTED SED-SCRIPT: the page built from the source changed by
# SED-SCRIPT must fail the check with a line that holds EXPECTED.
plant() {
    local name=$1 expected=$2 script=$3
    sed -e "$script" "$source" >"$work/$name.scd"
    if cmp -s "$source" "$work/$name.scd"; then
        echo "FAIL: $name: the planted change did not apply to $source"
        failures=$((failures + 1))
        return
    fi
    scdoc <"$work/$name.scd" >"$work/$name.1"
    if bash "$here/check_help_man.sh" "$cli" "$work/$name.1" >"$work/$name.out" 2>&1; then
        echo "FAIL: $name: the check passed"
        failures=$((failures + 1))
    elif ! grep -qF -- "$expected" "$work/$name.out"; then
        echo "FAIL: $name: the check failed without saying '$expected':"
        cat "$work/$name.out"
        failures=$((failures + 1))
    else
        echo "ok: $name caught"
    fi
}

plant option_unknown "option --no-such-option in the man page's part on unmark is no option" \
    '/^## unmark$/a\
\
*--no-such-option*\
\tPlanted.'
plant option_missing "option --force of restore --help is not in the man page's part on restore" \
    's/\*--force\*/*force*/g'
plant verb_renamed "verb backup of --help has no subsection in COMMANDS" \
    's/^## backup$/## backups/'
plant verb_extra "subsection erase of COMMANDS is no verb of --help" \
    '/^## unmark$/i\
## erase\
\
Planted.\
'
plant status_missing "exit status 4 of unmark --help is not an item of EXIT STATUS" \
    's/^\*4\*$/*four*/'
plant program_option_missing "option --version of --help is not in OPTIONS" \
    's/^\*--version\*$/*version*/'

if ((failures > 0)); then
    exit 1
fi
