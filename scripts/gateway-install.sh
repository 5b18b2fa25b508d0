#!/usr/bin/env bash
# Lays out the gateway's root file system in DIR (default: gateway-root/ of the source tree) from
# the build in BUILD (default: build/), building first if needed. Needs root.
# Usage: gateway-install.sh [DIR [BUILD]]
set -euo pipefail
cd "$(dirname "$0")/.."
root=${1:-$PWD/gateway-root}
build=${2:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build"
fi
cmake --build "$build" -j"$(nproc)"
mkdir -p "$root"
cmake --install "$build" --prefix "$(realpath "$root")" --component gateway
