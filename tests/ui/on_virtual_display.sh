#!/usr/bin/env bash
# Runs a Qt test program on a virtual X display of its own (Xvfb with
# openbox, see tests/windows/virtual_display.sh) through the xcb platform, so
# that windows are activated, focused and drawn as on a desktop. Skipped
# (status 77) where no X server can be started.
# Usage: on_virtual_display.sh PROGRAM [ARGUMENT...]
set -euo pipefail
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
source "$(dirname "$0")/../windows/virtual_display.sh"
if ! start_virtual_display; then
    echo "skipped: no X server could be started"
    exit 77
fi
QT_QPA_PLATFORM=xcb "$@"
