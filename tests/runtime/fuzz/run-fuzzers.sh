#!/usr/bin/env bash
# Builds the libFuzzer targets of quillon's DNS reply walker, host-and-port parser and option
# parser (with the number converters) with clang and runs each briefly.
# usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; exits 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
. "$src/tests/support/fuzz.sh"
need_libfuzzer
mkdir -p "$work"
# The network layer and what it calls; the message functions come from message_trap.cpp.
sources=()
for f in net_dns net_address net_system wrappers io strings numbers options; do
  sources+=("$src/runtime/$f.cpp")
done
sources+=("$src/tests/runtime/fuzz/message_trap.cpp")
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$src")
cd "$work"
printf '%s\n' "${sources[@]}" |
  xargs -P 4 -I{} sh -c '"$0" "$@" -fsanitize=fuzzer-no-link -c {} -o "$(basename {} .cpp).o"' "$cxx" "${flags[@]}"
objects=()
for f in "${sources[@]}"; do objects+=("$(basename "${f%.cpp}").o"); done
status=0
for target in dns_reply_fuzz host_port_fuzz options_fuzz; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer -o "$target" "$src/tests/runtime/fuzz/$target.cpp" "${objects[@]}"
  corpus="$work/corpus-$target"
  rm -rf "$corpus"; mkdir -p "$corpus"
  if [ $target = dns_reply_fuzz ]; then
    # Seeds: a reply with a CNAME and two A records; one whose answer points at itself.
    printf '\022\064\201\200\0\1\0\3\0\0\0\0\5alias\4test\0\0\1\0\1\300\14\0\5\0\1\0\0\0\74\0\2\300\22\300\14\0\1\0\1\0\0\0\74\0\4\12\0\0\1\300\14\0\1\0\1\0\0\0\74\0\4\12\0\0\2' > "$corpus/cname"
    printf '\022\064\201\200\0\1\0\1\0\0\0\0\1x\0\0\1\0\1\300\23\0\1\0\1\0\0\0\74\0\4\12\0\0\1' > "$corpus/loop"
  elif [ $target = options_fuzz ]; then
    # Seeds: the applet's number, then its words split at zero bytes.
    printf '\004-pR\0a\0b' > "$corpus/cp"
    printf '\006-c\0003\0-W\0001\00010.0.0.1' > "$corpus/ping"
    printf '\005-d\0@0\0-I\0-u' > "$corpus/date"
    printf '\000bn\0002\0' > "$corpus/top"
  else
    printf '[::1]:21' > "$corpus/v6"
    printf '10.0.0.1:8080' > "$corpus/v4"
    printf 'www.example.test' > "$corpus/name"
  fi
  run_fuzzer "$target" "$corpus" 600 "$seconds" || status=1
done
exit $status
