#!/usr/bin/env bash
# The whole test suite: installs the test dependencies, builds the plain and the sanitizer
# (ASan + UBSan) configurations and runs every test in both with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGATEWAY_SANITIZE=ON
cmake --build build-asan -j"$jobs"
status=0
ctest --test-dir build -j"$jobs" --output-on-failure || status=1
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan -j"$jobs" --output-on-failure || status=1
exit $status
