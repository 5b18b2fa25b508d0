#!/usr/bin/env bash
# cp against coreutils' cp on tmpfs: one 1 GiB file, and a tree of 10,000 small files.
# Prints, for each, the best wall-clock and CPU time of each program over a few rounds and the
# ratios quillon / coreutils (below 1 means quillon is faster). Runs in a private mount namespace on a
# tmpfs of its own, made here and gone when the script ends.
#
#   bash bench/fileutils-copy.sh [build-dir] [rounds]
set -euo pipefail

build=${1:-build}
rounds=${2:-5}
quillon=$(realpath "$build/quillon")
[ -x "$quillon" ] || { echo "no $build/quillon: build first" >&2; exit 1; }

if [ "${FILEUTILS_BENCH_INSIDE:-}" != 1 ]; then
  exec env FILEUTILS_BENCH_INSIDE=1 unshare -m --propagation private bash "$0" "$build" "$rounds"
fi

work=$(mktemp -d /tmp/fileutils-copy.XXXXXX)
trap 'umount "$work" 2>/dev/null; rmdir "$work"' EXIT
mount -t tmpfs -o size=4g,mode=700 tmpfs "$work"
cd "$work"

now_ns() { date +%s%N; }

# run_once SETUP COMMAND...: "WALL_NS CPU_NS" of one run of COMMAND (CPU: perf's task-clock, user
# and system time of the process); SETUP (untimed) removes the previous copy first.
run_once() {
  local setup=$1 t0 t1 cpu
  shift
  eval "$setup"
  sync
  t0=$(now_ns)
  cpu=$(perf stat -x, -e task-clock -o /dev/stdout -- "$@" 2>/dev/null | awk -F, '/task-clock/ { printf "%d", $1 * 1e6 }')
  t1=$(now_ns)
  echo "$((t1 - t0)) $cpu"
}

# compare LABEL SETUP ARGS...: quillon's cp and coreutils' cp with the same arguments, taking
# turns round by round so that both see the same machine load, and changing who goes first each
# round (the second of a pair measurably profits from the pages the first one's copy freed); the
# best round of each counts, for wall-clock and for CPU time separately.
compare() {
  local label=$1 setup=$2 ow= oc= tw= tc= w c
  shift 2
  for ((i = 0; i < rounds; i++)); do
    for who in $( ((i % 2)) && echo theirs ours || echo ours theirs); do
      if [ "$who" = ours ]; then
        read -r w c < <(run_once "$setup" "$quillon" cp "$@")
        if [ -z "$ow" ] || [ "$w" -lt "$ow" ]; then ow=$w; fi
        if [ -z "$oc" ] || [ "$c" -lt "$oc" ]; then oc=$c; fi
      else
        read -r w c < <(run_once "$setup" /bin/cp "$@")
        if [ -z "$tw" ] || [ "$w" -lt "$tw" ]; then tw=$w; fi
        if [ -z "$tc" ] || [ "$c" -lt "$tc" ]; then tc=$c; fi
      fi
    done
  done
  awk -v l="$label" -v ow="$ow" -v oc="$oc" -v tw="$tw" -v tc="$tc" 'BEGIN {
    printf "%-26s wall: quillon %7.4fs coreutils %7.4fs ratio %.2f | cpu: quillon %7.4fs coreutils %7.4fs ratio %.2f\n",
      l, ow / 1e9, tw / 1e9, ow / tw, oc / 1e9, tc / 1e9, oc / tc }'
}

# One 1 GiB file of non-zero data (tmpfs keeps every page).
head -c $((1 << 30)) /dev/urandom > big
compare "cp 1 GiB file" "rm -f big.copy" big big.copy
rm -f big big.copy

# 10,000 files of 200 bytes in 100 directories.
mkdir tree
for d in $(seq 100); do
  mkdir "tree/d$d"
  for f in $(seq 100); do
    printf '%0200d' "$f" > "tree/d$d/f$f"
  done
done
compare "cp -R 10,000 small files" "rm -rf tree.copy" -R tree tree.copy
rm -rf tree tree.copy
