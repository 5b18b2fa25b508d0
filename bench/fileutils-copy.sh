#!/usr/bin/env bash
# cp against coreutils' cp on tmpfs: one 1 GiB file, and a tree of 10,000 small files.
# Prints, for each, the best wall-clock time of each program over a few rounds and the ratio
# quillon / coreutils (below 1 means quillon is faster). Runs in a private mount namespace on a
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

# run_once SETUP COMMAND...: nanoseconds of one run of COMMAND; SETUP (untimed) removes the
# previous copy first.
run_once() {
  local setup=$1 t0 t1
  shift
  eval "$setup"
  sync
  t0=$(now_ns)
  "$@" >/dev/null
  t1=$(now_ns)
  echo $((t1 - t0))
}

# compare LABEL SETUP ARGS...: quillon's cp and coreutils' cp with the same arguments, taking
# turns round by round so that both see the same machine load; the best round of each counts.
compare() {
  local label=$1 setup=$2 ours= theirs= t
  shift 2
  for ((i = 0; i < rounds; i++)); do
    t=$(run_once "$setup" "$quillon" cp "$@")
    if [ -z "$ours" ] || [ "$t" -lt "$ours" ]; then ours=$t; fi
    t=$(run_once "$setup" /bin/cp "$@")
    if [ -z "$theirs" ] || [ "$t" -lt "$theirs" ]; then theirs=$t; fi
  done
  awk -v l="$label" -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "%-26s quillon %8.4fs  coreutils %8.4fs  ratio %.2f\n", l, a / 1e9, b / 1e9, a / b }'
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
