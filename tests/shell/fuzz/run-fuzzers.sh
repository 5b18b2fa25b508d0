#!/usr/bin/env bash
# Builds the libFuzzer target of the shell's completion analysis with clang and runs it briefly.
# usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; exits 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
. "$src/tests/support/fuzz.sh"
need_libfuzzer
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
run_fuzzer completion_fuzz "$corpus" 1100 "$seconds"
