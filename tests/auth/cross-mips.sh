#!/usr/bin/env bash
# Builds auth and its unit tests for the gateway's own target (32-bit big-endian MIPS) and runs
# them under qemu-user: every big-endian field of the frames and driver records is then checked
# on a big-endian machine.
# usage: cross-mips.sh SOURCE_DIR WORK_DIR; exits 77 (skipped) when the cross tools are missing.
set -euo pipefail
src=$1 work=$2
for tool in mips-linux-gnu-g++ qemu-mips-static; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool not found: skipped (packages g++-mips-linux-gnu, qemu-user-static)"
    exit 77
  fi
done
if [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
  echo "GoogleTest sources not found: skipped (package googletest)"
  exit 77
fi
cmake -S "$src" -B "$work" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mips-linux-gnu.cmake" \
  -DGATEWAY_PROGRAMS=auth -DCMAKE_BUILD_TYPE=Release > "$work.configure.log" 2>&1 ||
  { cat "$work.configure.log"; exit 1; }
cmake --build "$work" -j4 --target auth auth_unit_tests auth_driver_tests > "$work.build.log" 2>&1 ||
  { tail -n 60 "$work.build.log"; exit 1; }
file "$work/auth" | grep -q 'MSB.*MIPS' || { echo "not a big-endian MIPS program: $(file "$work/auth")"; exit 1; }

run() { qemu-mips-static -L /usr/mips-linux-gnu "$@"; }
set +e
out=$(run "$work/auth" 2>&1); status=$?
set -e
if [ "$out" != "Usage: auth wlan-interface eth-interface mode conf-file" ] || [ $status -ne 255 ]; then
  echo "auth under qemu: status $status, output: $out"
  exit 1
fi
run "$work/tests/auth/auth_unit_tests" --gtest_brief=1
run "$work/tests/auth/auth_driver_tests" --gtest_brief=1
