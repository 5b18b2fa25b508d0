#!/usr/bin/env bash
# Builds the libFuzzer targets of traceroute's and traceroute6's answer examiners with clang and
# runs each briefly. usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
cxx=$(command -v clang++ || true)
if [ -z "$cxx" ] || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' | "$cxx" -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "clang++ with libFuzzer not found: skipped"
  exit 77
fi
mkdir -p "$work"
cd "$work"
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined,fuzzer -fno-sanitize-recover=undefined -I"$src")
"$cxx" "${flags[@]}" -o reply_fuzz "$src/tests/net/diag/traceroute/fuzz/reply_fuzz.cpp" \
  "$src/net/diag/traceroute/reply.cpp"
rm -rf corpus; mkdir corpus
# Seeds: a time-exceeded answer quoting a UDP probe, an ICMPv6 unreachable quoting one.
printf 'E\0\0\70\0\0\0\0\100\1\0\0\12\0\0\1\12\0\0\2\13\0\0\0\0\0\0\0E\0\0\46\0\0\0\0\1\21\0\0\12\0\0\2\12\0\0\3\200\1\202\233\0\22\0\0' > corpus/v4
printf '\1\4\0\0\0\0\0\0\140\0\0\0\0\30\21\1' > corpus/v6
echo "== reply_fuzz: ${seconds}s"
if ! ASAN_OPTIONS=detect_leaks=0 ./reply_fuzz -max_total_time="$seconds" -max_len=512 \
    -print_final_stats=1 corpus > reply_fuzz.log 2>&1; then
  tail -n 40 reply_fuzz.log
  exit 1
fi
grep -E 'stat::number_of_executed_units|Done' reply_fuzz.log || true
