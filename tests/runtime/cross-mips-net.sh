#!/usr/bin/env bash
# Builds the network layer's packet and address unit tests for the gateway's own target (32-bit
# big-endian MIPS) and runs them under qemu-user: the DNS packets, the host entries carved from the
# caller's buffer and the address texts are then checked on a big-endian, 32-bit machine.
# usage: cross-mips-net.sh SOURCE_DIR WORK_DIR; exits 77 (skipped) when the cross tools are missing.
set -euo pipefail
src=$1 work=$2
for tool in mips-linux-gnu-g++ qemu-mips-static; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool not found: skipped (packages g++-mips-linux-gnu, qemu-user-static)"
    exit 77
  fi
done
gtest=/usr/src/googletest/googletest
if [ ! -f $gtest/src/gtest-all.cc ]; then
  echo "GoogleTest sources not found: skipped (package googletest)"
  exit 77
fi
mkdir -p "$work"
cd "$work"
sources=()
for f in net_dns net_address net_system wrappers io strings numbers messages; do
  sources+=("$src/runtime/$f.cpp")
done
sources+=("$src/tests/support/run.cpp" "$src/tests/runtime/dns_packet_test.cpp"
          "$src/tests/runtime/net_address_test.cpp" $gtest/src/gtest-all.cc $gtest/src/gtest_main.cc)
flags=(-std=c++20 -O1 -Wall -Wextra -Wno-format-zero-length -I"$src" -I"$src/tests/support" -I$gtest
       -I$gtest/include -DGATEWAY_BUILD_DIR='"/nonexistent"' -DGATEWAY_SOURCE_DIR="\"$src\""
       -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
printf '%s\n' "${sources[@]}" |
  xargs -P 4 -I{} sh -c '"$0" "$@" -c {} -o "$(basename {}).o"' mips-linux-gnu-g++ "${flags[@]}" 2> build.log ||
  { tail -n 60 build.log; exit 1; }
objects=()
for f in "${sources[@]}"; do objects+=("$(basename "$f").o"); done
mips-linux-gnu-g++ -o net_unit_tests "${objects[@]}" -lpthread
file net_unit_tests | grep -q 'MSB.*MIPS' || { echo "not a big-endian MIPS program: $(file net_unit_tests)"; exit 1; }
qemu-mips-static -L /usr/mips-linux-gnu ./net_unit_tests --gtest_brief=1
