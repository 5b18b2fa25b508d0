#!/usr/bin/env bash
# Builds linectl, the simulated driver and linectl's tests for the gateway's CPU (32-bit big-endian
# MIPS, Debian's cross compiler) and runs the tests under qemu-user, so the driver-order fields,
# the little-endian bit-loading count and the floats are checked in the gateway's byte order.
#
#   cross-mips.sh SOURCE_DIR BUILD_DIR
#
# Exits 77 (skipped) when the cross compiler, qemu-user or GoogleTest's sources are missing.
set -euo pipefail
src=$1
out=$2
for tool in mips-linux-gnu-gcc mips-linux-gnu-g++ qemu-mips-static; do
  if ! command -v "$tool" > /dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "skipped: /usr/src/googletest is not installed"
  exit 77
fi

cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mips-linux-gnu.cmake" \
  -DGATEWAY_PROGRAMS=linectl -DCMAKE_BUILD_TYPE=Release > "$out.configure.log" 2>&1 ||
  { cat "$out.configure.log"; exit 1; }
cmake --build "$out" -j8 --target linectl adsl-sim linectl_unit_tests linectl_e2e_tests
file "$out/linectl" | grep -q 'MSB.*MIPS' || { echo "not a big-endian MIPS program: $(file "$out/linectl")"; exit 1; }
ctest --test-dir "$out" -j8 --output-on-failure
