#!/usr/bin/env bash
# Builds the Debian package: a Release tree for /usr with the wizard and the
# man pages and without tests or sanitizers, then `cpack -G DEB`.
#   bash scripts/package.sh [BUILD_DIR]     (default build/package)
# The last line of standard output is the path of the .deb; the build's own
# output goes to standard error. Run scripts/setup.sh first on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/package}
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
{
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DQUORVANE_SANITIZE=none \
        -DQUORVANE_BUILD_UI=ON -DQUORVANE_BUILD_MAN=ON -DBUILD_TESTING=OFF \
        -DQUORVANE_BUILD_BENCH=OFF -DQUORVANE_BUILD_FUZZ=OFF "${launcher[@]}"
    cmake --build "$build" -j "$(nproc)"
    rm -f "$build"/quorvane_*.deb
    (cd "$build" && cpack -G DEB)
} >&2

debs=("$build"/quorvane_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
    echo "package.sh: expected one quorvane_*.deb in $build" >&2
    exit 1
fi
realpath "${debs[0]}"
