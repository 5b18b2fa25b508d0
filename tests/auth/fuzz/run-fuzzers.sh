#!/usr/bin/env bash
# Builds the libFuzzer targets of auth's outside-input parsers with clang and runs each briefly.
# usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; exits 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
. "$src/tests/support/fuzz.sh"
need_libfuzzer
mkdir -p "$work"
sources=()
for f in "$src"/auth/*.cpp "$src"/auth/crypto/*.cpp "$src"/auth/machines/*.cpp; do
  [ "$(basename "$f")" = main.cpp ] || sources+=("$f")
done
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$src")
cd "$work"
# The daemon's sources, instrumented for coverage, four compilers at a time. The digests and
# ciphers only get fixed-size keys and data here: they keep the sanitizers but not the coverage
# hooks, which would make every input's PMKID, PTK and MIC several times slower and guide nothing.
printf '%s\n' "${sources[@]}" |
  xargs -P 4 -I{} sh -c 'case {} in */crypto/*) cov= ;; *) cov=-fsanitize=fuzzer-no-link ;; esac
    "$0" "$@" $cov -c {} -o "$(basename {} .cpp).o"' "$cxx" "${flags[@]}"
objects=()
for f in "${sources[@]}"; do objects+=("$(basename "${f%.cpp}").o"); done
status=0
for target in fifo_message_fuzz frame_fuzz radius_answer_fuzz station_fuzz element_fuzz key_frame_fuzz; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer -o "$target" "$src/tests/auth/fuzz/$target.cpp" "${objects[@]}"
  corpus="$work/corpus-$target"
  rm -rf "$corpus"; mkdir -p "$corpus"
  # Seeds: an association with an element, an EAPOL frame event, an EAPOL-Key frame.
  printf '\0\0\0\0\2\3\0\2\0\0\0\0\7\0\4\335\2\0\120' > "$corpus/assoc"
  printf '\0\0\0\0\2\51\0\0\22\2\252\0\0\0\1\2\0\0\0\0\7\210\216\1\1\0\0' > "$corpus/frame"
  head -c 121 /dev/zero | tr '\0' '\3' > "$corpus/key"
  # A message 2 shaped body (descriptor 2, pairwise and MIC, version 2, the element as key data).
  { printf '\0\2\1\12\0\20'; head -c 88 /dev/zero; printf '\0\26\60\24\1\0\0\17\254\4\1\0\0\17\254\4\1\0\0\17\254\2\0\0'; } > "$corpus/msg2"
  # RSN elements, one with a PMKID list.
  printf '\60\24\1\0\0\17\254\4\1\0\0\17\254\4\1\0\0\17\254\2\0\0' > "$corpus/rsn"
  printf '\60\46\1\0\0\17\254\4\1\0\0\17\254\4\1\0\0\17\254\2\0\0\1\0\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1\1' > "$corpus/pmkid"
  # An Access-Challenge with EAP, an Accept with an MPPE key; an identity then a start.
  printf '\0\13\117\6\1\7\0\6\4\20\30\3x' > "$corpus/challenge"
  printf '\1\2\32\16\0\0\1\67\21\10\200\1\1\2\3\4' > "$corpus/accept"
  printf '\1\10\3\0\0\0\0\0\0\0\0\13\1\0\0\10\2\0\0\10\1bob\2\3' > "$corpus/station"
  run_fuzzer "$target" "$corpus" 1600 "$seconds" || status=1
done
exit $status
