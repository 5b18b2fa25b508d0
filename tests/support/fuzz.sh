# What every fuzz script of the tests shares; sourced after `set -euo pipefail`.
#
#   need_libfuzzer              sets cxx to a clang++ that links libFuzzer, or ends the script
#                               with 77 (skipped) when there is none
#   run_fuzzer TARGET CORPUS MAX_LEN SECONDS
#                               runs ./TARGET over CORPUS for SECONDS; prints the executions, or
#                               the end of the log and returns 1 when the target found something
#   (The targets' own output is discarded, -close_fd_mask=3; libFuzzer and the sanitizers keep
#   theirs. An input found is kept as ./TARGET-crash-..., -timeout-... or -oom-....)

need_libfuzzer() {
  cxx=$(command -v clang++ || true)
  if [ -z "$cxx" ] || ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char *, unsigned long) { return 0; }' |
      "$cxx" -x c++ -fsanitize=fuzzer -o /dev/null - 2>/dev/null; then
    echo "clang++ with libFuzzer not found: skipped"
    exit 77
  fi
}

run_fuzzer() {
  local target=$1 corpus=$2 max_len=$3 seconds=$4
  echo "== $target: ${seconds}s"
  if ! UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 ./"$target" -max_total_time="$seconds" -max_len="$max_len" \
      -timeout=10 -close_fd_mask=3 -artifact_prefix="$PWD/$target-" -print_final_stats=1 \
      "$corpus" > "$target.log" 2>&1; then
    tail -n 40 "$target.log"
    return 1
  fi
  grep -E 'stat::number_of_executed_units|Done' "$target.log" || true
}

#   long_run TARGET CORPUS MAX_LEN RUNS [SECONDS]
#                               runs ./TARGET for RUNS executions (or SECONDS when not 0, if that
#                               comes first) over CORPUS (which grows), its
#                               log in TARGET.long.log; prints "TARGET EXECUTIONS EXEC/S RESULT"
#                               where RESULT is ok, or what the target found and the input kept
long_run() {
  local target=$1 corpus=$2 max_len=$3 runs=$4 seconds=${5:-0} log=$1.long.log rc=0 result
  UBSAN_OPTIONS=print_stacktrace=1 ASAN_OPTIONS=detect_leaks=0 ./"$target" -runs="$runs" -max_total_time="$seconds" \
    -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$PWD/$target-" \
    "$corpus" > "$log" 2>&1 || rc=$?
  local execs speed
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    result=ok
  else
    result=$(grep -m 1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z][a-z -]*[a-z]|runtime error: .*' "$log" || echo "exit $rc")
    result="$result ($(sed -n 's/.*Test unit written to //p' "$log" | tail -n 1))"
  fi
  printf '%-22s %12s %8s  %s\n' "$target" "${execs:-?}" "${speed:-?}" "$result"
}
