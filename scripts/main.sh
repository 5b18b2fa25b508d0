#!/usr/bin/env bash
# The main job: installs the build dependencies, builds the three programs and runs quillon.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake -S . -B build
cmake --build build -j"$(nproc)"
./build/quillon
./build/quillon echo "quillon runs"
