#!/usr/bin/env bash
# Builds the libFuzzer target of the /proc/net line readers with clang and runs it briefly.
# usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; exits 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
. "$src/tests/support/fuzz.sh"
need_libfuzzer
mkdir -p "$work"
cd "$work"
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$src")
"$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src/runtime/proc_net.cpp" -o proc_net.o
"$cxx" "${flags[@]}" -fsanitize=fuzzer -o proc_line_fuzz "$src/tests/net/config/fuzz/proc_line_fuzz.cpp" proc_net.o
corpus="$work/corpus"
rm -rf "$corpus"; mkdir -p "$corpus"
# Seeds: one real line of each table (the first byte picks the table).
printf '\0  eth0: 1536 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n' > "$corpus/dev"
printf '\1fe800000000000000000000000000001 02 40 20 80     eth0\n' > "$corpus/if_inet6"
printf '\2br0\t0002A8C0\t0101A8C0\t0003\t0\t0\t5\t00FFFFFF\t0\t0\t0\n' > "$corpus/route"
printf '\3fd000000000000000000000000000000 40 00000000000000000000000000000000 00 00000000000000000000000000000000 00000100 00000001 00000002 00000001 eth0\n' > "$corpus/ipv6_route"
printf '\4   0: 0100007F:1F90 00000000:0000 0A 00000000:00000002 00:00000000 00000000     0        0 12345 1 0000000000000000 100 0 0 10 0\n' > "$corpus/tcp"
printf '\5000000000000000: 00000002 00000000 00010000 0001 01 293653 @abstract\n' > "$corpus/unix"
printf '\6 10.0.0.2         0x1         0x2         00:11:22:33:44:55     *        br0\n' > "$corpus/arp"
run_fuzzer proc_line_fuzz "$corpus" 4096 "$seconds"
