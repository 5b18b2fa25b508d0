# What every fuzz script of the tests shares; sourced after `set -euo pipefail`.
#
#   need_libfuzzer              sets cxx to a clang++ that links libFuzzer, or ends the script
#                               with 77 (skipped) when there is none
#   run_fuzzer TARGET CORPUS MAX_LEN SECONDS
#                               runs ./TARGET over CORPUS for SECONDS; prints the executions, or
#                               the end of the log and returns 1 when the target found something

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
  if ! ASAN_OPTIONS=detect_leaks=0 ./"$target" -max_total_time="$seconds" -max_len="$max_len" \
      -print_final_stats=1 "$corpus" > "$target.log" 2>&1; then
    tail -n 40 "$target.log"
    return 1
  fi
  grep -E 'stat::number_of_executed_units|Done' "$target.log" || true
}
