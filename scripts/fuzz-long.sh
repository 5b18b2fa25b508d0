#!/usr/bin/env bash
# Long libFuzzer runs of every target of quillon (tests/fuzz/targets.txt) and of auth
# (tests/auth/fuzz): each for RUNS executions over a copy of its seed corpus, PARALLEL targets at
# a time. Prints, for each target, its executions, exec/s, wall seconds and result ("ok", or what
# it found and where the input is kept); exits 1 when any target found something.
# usage: scripts/fuzz-long.sh [-n RUNS] [-t SECONDS] [-j PARALLEL] [-w WORK_DIR] [TARGET...]
#   RUNS defaults to 10000000, PARALLEL to 1, WORK_DIR to build-fuzz; -t ends each target after
#   SECONDS even before RUNS (its executions so far are printed); TARGETs limit the run.
# Run it under taskset to choose its cores, e.g. taskset -c 10-14 scripts/fuzz-long.sh -j 5.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
runs=10000000 parallel=1 work=$src/build-fuzz seconds=0
while getopts n:t:j:w: opt; do
  case $opt in
    n) runs=$OPTARG ;;
    t) seconds=$OPTARG ;;
    j) parallel=$OPTARG ;;
    w) work=$OPTARG ;;
    *) sed -n 's/^# usage: //p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
. "$src/tests/support/fuzz.sh"
need_libfuzzer
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A program is built only when one of its targets is asked for (all are when none is named).
wanted() {   # wanted NAME...: whether any of the names is selected
  [ $# -eq 0 ] && return 0
  for n in "${selection[@]}"; do printf '%s\n' "$@" | grep -qx "$n" && return 0; done
  return 1
}
selection=("$@")
quillon_names=$(sed -n 's/^\([a-z_0-9]*_fuzz\) .*/\1/p' "$src/tests/fuzz/targets.txt")
auth_names=$(for f in "$src"/tests/auth/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
if [ ${#selection[@]} -eq 0 ] || wanted $quillon_names; then
  echo "building the quillon targets"
  "$src/tests/fuzz/build.sh" "$src" "$work/quillon" "$parallel" > "$work/build-quillon.log" 2>&1 ||
    { tail -n 30 "$work/build-quillon.log"; exit 1; }
fi
if [ ${#selection[@]} -eq 0 ] || wanted $auth_names; then
  echo "building the auth targets (its own script, one second each)"
  bash "$src/tests/auth/fuzz/run-fuzzers.sh" "$src" "$work/auth" 1 > "$work/build-auth.log" 2>&1 || true
fi

# NAME BINARY SEEDS MAX_LEN for every target.
list=()
while read -r name _ max_len _; do
  case $name in ''|'#'*) continue ;; esac
  [ -x "$work/quillon/$name" ] || continue
  list+=("$name $work/quillon/$name $work/quillon/$name.seeds $max_len")
done < "$src/tests/fuzz/targets.txt"
for binary in "$work"/auth/*_fuzz; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  list+=("$name $binary $work/auth/corpus-$name 1600")
done

one() {
  local name=$1 binary=$2 seeds=$3 max_len=$4 dir=$work/long/$1 start
  rm -rf "$dir"; mkdir -p "$dir/corpus"
  cp -r "$seeds"/. "$dir/corpus/"
  ln -sf "$binary" "$dir/$name"
  start=$SECONDS
  (cd "$dir" && long_run "$name" corpus "$max_len" "$runs" "$seconds") > "$dir/result"
  sed -i "s/\$/  ($((SECONDS - start)) s)/" "$dir/result"
  cat "$dir/result"
}

selected=()
for entry in "${list[@]}"; do
  name=${entry%% *}
  if [ $# -eq 0 ] || printf '%s\n' "$@" | grep -qx "$name"; then selected+=("$entry"); fi
done
printf '%-22s %12s %8s  %s\n' target executions exec/s result
running=0
for entry in "${selected[@]}"; do
  one $entry &
  if (( ++running >= parallel )); then wait -n || true; running=$((running - 1)); fi
done
wait
status=0
for entry in "${selected[@]}"; do
  grep -q '  ok  (' "$work/long/${entry%% *}/result" 2>/dev/null || status=1
done
exit $status
