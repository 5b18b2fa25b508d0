#!/usr/bin/env bash
# Builds the libFuzzer target of the shell's completion analysis with clang and runs it briefly.
# usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; exits 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
cxx=$(command -v clang++ || true)
if [ -z "$cxx" ] || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' | "$cxx" -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
  echo "clang++ with libFuzzer not found: skipped"
  exit 77
fi
mkdir -p "$work"
cd "$work"
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$src")
"$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src/shell/completion.cpp" -o completion.o
"$cxx" "${flags[@]}" -fsanitize=fuzzer -o completion_fuzz "$src/tests/shell/fuzz/completion_fuzz.cpp" completion.o
corpus="$work/corpus-completion"
rm -rf "$corpus"; mkdir -p "$corpus"
# Seeds: a pipeline with quoting, a command substitution, a redirection after cd.
printf 'echo "a b" | gr' > "$corpus/pipe"
printf 'x=$(ls `date` \\ a' > "$corpus/subst"
printf 'cd ./sub >&2; { cat '"'"'it'"'"'s' > "$corpus/groups"
echo "== completion_fuzz: ${seconds}s"
if ! ASAN_OPTIONS=detect_leaks=0 ./completion_fuzz -max_total_time="$seconds" -max_len=1100 \
    -print_final_stats=1 "$corpus" > completion_fuzz.log 2>&1; then
  tail -n 40 completion_fuzz.log
  exit 1
fi
grep -E 'stat::number_of_executed_units|Done' completion_fuzz.log || true
