#!/usr/bin/env bash
# Sets everything up, checks the format of the sources, then builds and runs
# every test: the whole suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the threading tests again under
# ThreadSanitizer; then the fuzz targets, the Debian package, and the Windows
# build with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# The sources as .clang-format says, before anything is built.
bash scripts/check_format.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANE_SANITIZE=address-undefined -DQUORVANE_BUILD_BENCH=ON
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan --output-on-failure -j "$jobs"
bash scripts/check_test_names.sh build/asan

cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVANE_SANITIZE=thread -DQUORVANE_BUILD_UI=OFF
cmake --build build/tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -L threads -j "$jobs"
bash scripts/fuzz.sh 30
bash tests/package/test_package.sh
# The Windows build, its tests under Wine and the zip of quorvane-cli.exe.
bash scripts/windows.sh
