#!/usr/bin/env bash
# Builds the libFuzzer targets of traceroute's and traceroute6's answer examiners with clang and
# runs each briefly. usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
. "$src/tests/support/fuzz.sh"
need_libfuzzer
mkdir -p "$work"
cd "$work"
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined,fuzzer -fno-sanitize-recover=undefined -I"$src")
"$cxx" "${flags[@]}" -o reply_fuzz "$src/tests/net/diag/traceroute/fuzz/reply_fuzz.cpp" \
  "$src/net/diag/traceroute/reply.cpp"
rm -rf corpus; mkdir corpus
# Seeds: a time-exceeded answer quoting a UDP probe, an ICMPv6 unreachable quoting one.
printf 'E\0\0\70\0\0\0\0\100\1\0\0\12\0\0\1\12\0\0\2\13\0\0\0\0\0\0\0E\0\0\46\0\0\0\0\1\21\0\0\12\0\0\2\12\0\0\3\200\1\202\233\0\22\0\0' > corpus/v4
printf '\1\4\0\0\0\0\0\0\140\0\0\0\0\30\21\1' > corpus/v6
run_fuzzer reply_fuzz corpus 512 "$seconds"
