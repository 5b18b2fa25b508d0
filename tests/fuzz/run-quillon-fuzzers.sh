#!/usr/bin/env bash
# Builds every quillon libFuzzer target (tests/fuzz/targets.txt) and runs each for SECONDS over a
# copy of its seed corpus from the tree, JOBS at a time; fails when any target finds something.
# usage: run-quillon-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS [JOBS]]; exits 77 (skipped) without
# clang.
set -euo pipefail
src=$(cd "$1" && pwd) work=$2 seconds=${3:-20} jobs=${4:-2}
. "$src/tests/support/fuzz.sh"
need_libfuzzer
"$src/tests/fuzz/build.sh" "$src" "$work" "$jobs"
cd "$work"
names=$(sed -n 's/^\([a-z_0-9]*_fuzz\) .*/\1/p' "$src/tests/fuzz/targets.txt")
run_one() {
  local target=$1
  rm -rf "run-$target"; mkdir "run-$target"
  cp "$target.seeds"/* "run-$target/"
  run_fuzzer "$target" "run-$target" "$(cat "$target.max_len")" "$seconds" > "$target.summary" 2>&1
}
failed=0
running=0
for target in $names; do
  run_one "$target" &
  if (( ++running >= jobs )); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while (( running > 0 )); do
  wait -n || failed=1
  running=$((running - 1))
done
for target in $names; do cat "$target.summary"; done
exit $failed
