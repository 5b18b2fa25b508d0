#!/usr/bin/env bash
# Builds quillon and its whole test suite for the gateway's CPU (32-bit big-endian MIPS, static, as
# shipped), checks the program is a static big-endian MIPS executable and runs the suite under
# qemu-user: in a user namespace whose own binfmt_misc runs MIPS programs, so the programs the
# tests start (and the shell's children) run on the emulated CPU too. Tests that emulation or the
# user namespace cannot carry skip there with their reason (GATEWAY_EMULATED is set).
#
#   cross-mips-quillon.sh SOURCE_DIR WORK_DIR [CTEST_ARGS...]
#
# The target's libbz2 and mbed TLS are built once from Debian's source packages into
# WORK_DIR/prefix. Exits 77 (skipped) without the cross compiler, qemu-user, dpkg-dev, GoogleTest's
# sources, root, a kernel with binfmt_misc per user namespace, or the archive to fetch sources from.
set -euo pipefail
src=$(realpath "$1")
work=$(realpath -m "$2")
shift 2
skip() { echo "skipped: $*"; exit 77; }
for tool in mips-linux-gnu-gcc mips-linux-gnu-g++ qemu-mips-static dpkg-source file g++; do
  command -v "$tool" > /dev/null || skip "$tool is not installed"
done
qemu=/usr/libexec/qemu-binfmt/mips-binfmt-P
[ -x "$qemu" ] || skip "$qemu is not installed (qemu-user-static)"
[ -f /usr/src/googletest/CMakeLists.txt ] || skip "/usr/src/googletest is not installed"
[ "$(id -u)" = 0 ] || skip "needs root to map every id into the user namespace"

mkdir -p "$work"
runner=$work/emulated_userns
if [ ! -x "$runner" ] || [ "$runner" -ot "$src/tests/support/emulated_userns.cpp" ]; then
  g++ -std=c++20 -O2 -Wall -Wextra -o "$runner" "$src/tests/support/emulated_userns.cpp"
fi
"$runner" "$qemu" true 2> "$work/probe.log" || skip "no binfmt_misc of a user namespace's own: $(cat "$work/probe.log")"

status=0
prefix=$(bash "$src/scripts/cross-mips-libs.sh" "$work/prefix") || status=$?
[ "$status" = 77 ] && skip "the target's libraries could not be built from Debian's sources"
[ "$status" = 0 ] || exit "$status"

jobs=$(nproc)
out=$work/build
cmake -S "$src" -B "$out" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mips-linux-gnu.cmake" \
  -DGATEWAY_CROSS_PREFIX="$prefix" -DGATEWAY_PROGRAMS=quillon -DCMAKE_BUILD_TYPE=Release \
  > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$out" -j"$jobs" > "$work/build.log" 2>&1 || { grep -B2 -A12 -m5 'error' "$work/build.log"; exit 1; }

description=$(file -b "$out/quillon")
case $description in
  *"MSB executable, MIPS"*"statically linked"*) ;;
  *) echo "quillon is not a static big-endian MIPS program: $description"; exit 1 ;;
esac
mips-linux-gnu-strip -o "$work/quillon.stripped" "$out/quillon"
echo "quillon for MIPS: $(stat -c %s "$work/quillon.stripped") bytes stripped"

# Most tests wait on the emulated programs rather than on a CPU: twice as many as there are CPUs.
cd "$out"
"$runner" "$qemu" ctest -j$((jobs * 2)) --timeout 300 --output-on-failure "$@"
