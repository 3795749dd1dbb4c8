# The common start of a script that walks a Windows program under Wine on a
# virtual X display: the tools it needs (else it is skipped, status 77), the
# Wine loader ($wine), a work folder ($work) removed at the end together with
# the processes in `pids`, the display itself, and `shot NAME`, a screenshot
# into $SHOTS when that is set. Sourced after `set -euo pipefail`.
# Usage: source wine_walk.sh TOOL...
for tool in Xvfb xdotool "$@"; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done
# The first Wine loader there is (no pipe: head ending first would fail the
# script under pipefail).
wine=""
for candidate in /usr/lib/wine/wine64 wine64 wine; do
    if command -v "$candidate" >/dev/null; then
        wine=$(command -v "$candidate")
        break
    fi
done
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "${BASH_SOURCE[0]}")/virtual_display.sh"
if ! start_virtual_display; then
    echo "skipped: no X server could be started"
    exit 77
fi
shot() {
    if [[ -n ${SHOTS:-} ]] && command -v import >/dev/null; then
        mkdir -p "$SHOTS"
        import -window root "$SHOTS/$1.png"
    fi
}
