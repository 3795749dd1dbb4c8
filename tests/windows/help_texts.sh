#!/usr/bin/env bash
# The help of quorvane-cli.exe under Wine describes Windows, not Linux: the
# program's and every verb's --help name drive letters, volume names, the
# automatic backup folder under LOCALAPPDATA, Ctrl+C and Ctrl+Break, and none
# of the Linux terms (XDG_STATE_HOME, umask, FIFOs, signals, block and loop
# devices, mount points). The manual built for Windows is plain text with
# CR LF line ends and holds its Windows section.
# Usage: help_texts.sh WINDOWS_EXE MANUAL_TXT (WINEPREFIX set by the caller)
set -euo pipefail
exe=$1
manual=$2
wine=$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine)
export WINEDEBUG=-all

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

all=$(timeout 120 "$wine" "$exe" --help-all 2>&1 | tr -d '\r')
main=$(timeout 120 "$wine" "$exe" --help 2>&1 | tr -d '\r')
for verb in unmark run bad-runs list info backup restore mark-bad; do
    all+=$'\n'$(timeout 120 "$wine" "$exe" "$verb" --help 2>&1 | tr -d '\r')
done
for word in XDG_STATE_HOME .local/state umask FIFO SIGINT SIGTERM SIGHUP "block device" \
    "loop device" "mount point" "mount path" "character device" socket; do
    if grep -qiF -- "$word" <<<"$all"; then
        fail "the help names $word: $(grep -iF -- "$word" <<<"$all" | head -1)"
    fi
done
for word in "%LOCALAPPDATA%\\Quorvane\\backups" "Ctrl+C" "Ctrl+Break" "drive letter (E:" \
    "\\\\?\\Volume{...}\\" "\\\\.\\E:\\"; do
    grep -qF -- "$word" <<<"$all" || fail "the help does not name $word"
done
grep -qF "quorvane-cli.txt" <<<"$main" || fail "the program's --help does not name its manual"

[[ -s $manual ]] || fail "no manual at $manual"
if [[ -s $manual ]]; then
    lines=$(wc -l <"$manual")
    crlf=$(grep -c $'\r$' "$manual" || true)
    [[ $lines == "$crlf" ]] || fail "$crlf of the manual's $lines lines end in CR LF"
    grep -q $'[\x08\x1b]' "$manual" && fail "the manual holds terminal escapes or overstrikes"
    for heading in NAME SYNOPSIS "ON WINDOWS" "EXIT STATUS"; do
        grep -q "^$heading"$'\r$' "$manual" || fail "the manual has no section $heading"
    done
fi
exit "$status"
