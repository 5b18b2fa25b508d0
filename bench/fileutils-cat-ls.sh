#!/usr/bin/env bash
# cat and ls of quillon side by side with GNU coreutils on this machine, as ratios:
#   - cat of a 1 GiB file on tmpfs, into a file on the same tmpfs and into a pipe (throughput);
#   - ls -l of a directory of 100,000 files (CPU time, user + system);
#   - start-up of echo and [ against a static C no-op (bench/startup.sh).
# The data is made at run time on a private tmpfs (a mount namespace of its own) and goes away
# with it. Each measurement is the best of ROUNDS, alternating the two programs.
#
#   bash bench/fileutils-cat-ls.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-5}

if [ -z "${CAT_LS_BENCH_INSIDE:-}" ]; then
  exec unshare -m --propagation private env CAT_LS_BENCH_INSIDE=1 bash "$0" "$build" "$rounds"
fi

quillon=$(realpath "$build/quillon")
work=$(mktemp -d)
trap 'umount "$work" 2>/dev/null; rm -rf "$work"' EXIT
mount -t tmpfs -o size=4g cat-ls-bench "$work"
mkdir "$work/bin"
ln -s "$quillon" "$work/bin/cat"
ln -s "$quillon" "$work/bin/ls"
export LC_ALL=C

# Seconds of one run as "real user+system", from bash's time keyword.
TIMEFORMAT='%R %U %S'
timed() {
  { time "$@" ; } 2>&1 >/dev/null | awk 'END { printf "%.4f %.4f\n", $1, $2 + $3 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

echo "== cat of 1 GiB on tmpfs (best of $rounds; ratio = quillon throughput / coreutils)"
head -c $((1 << 30)) /dev/urandom > "$work/big" 2>/dev/null || true
[ "$(stat -c %s "$work/big")" -eq $((1 << 30)) ] || { echo "could not make the 1 GiB file" >&2; exit 1; }
for target in file pipe; do
  best_q= best_c=
  for ((r = 1; r <= rounds; r++)); do
    for who in quillon coreutils; do
      prog=/bin/cat
      [ "$who" = quillon ] && prog=$work/bin/cat
      if [ "$target" = file ]; then
        rm -f "$work/copy"
        t=$(timed sh -c '"$1" "$2" > "$3"' sh "$prog" "$work/big" "$work/copy")
      else
        t=$(timed sh -c '"$1" "$2" | /bin/cat > /dev/null' sh "$prog" "$work/big")
      fi
      real=${t%% *}
      if [ "$who" = quillon ]; then best_q=$(min "$best_q" "$real"); else best_c=$(min "$best_c" "$real"); fi
    done
  done
  rm -f "$work/copy"
  printf '  into a %-4s  coreutils %6.3f s (%5.0f MiB/s)  quillon %6.3f s (%5.0f MiB/s)  ratio %s (target >= 1)\n' \
    "$target" "$best_c" "$(awk -v t="$best_c" 'BEGIN { print 1024 / t }')" \
    "$best_q" "$(awk -v t="$best_q" 'BEGIN { print 1024 / t }')" "$(ratio "$best_c" "$best_q")"
done
rm -f "$work/big"

echo "== ls -l of a directory of 100,000 files (CPU time, best of $rounds; ratio = quillon / coreutils)"
mkdir "$work/many"
(cd "$work/many" && seq -f 'file%06g' 1 100000 | xargs touch)
best_q= best_c= best_cu=
for ((r = 1; r <= rounds; r++)); do
  t=$(timed "$work/bin/ls" -l "$work/many"); best_q=$(min "$best_q" "${t#* }")
  t=$(timed /bin/ls -l "$work/many"); best_c=$(min "$best_c" "${t#* }")
  t=$(timed /bin/ls -lU "$work/many"); best_cu=$(min "$best_cu" "${t#* }")
done
printf '  coreutils ls -l %.3f s, coreutils ls -lU (unsorted) %.3f s, quillon ls -l %.3f s\n' \
  "$best_c" "$best_cu" "$best_q"
printf '  ratio %s against ls -l (target <= 1), %s against ls -lU\n' \
  "$(ratio "$best_q" "$best_c")" "$(ratio "$best_q" "$best_cu")"

echo "== start-up of echo and [ (bench/startup.sh)"
if command -v perf >/dev/null; then
  bash bench/startup.sh "$build" 5 200
  # Instructions per run move far less than CPU time when the machine is loaded.
  printf 'int main(void) { return 0; }\n' > "$work/noop.c"
  cc -O2 -static -o "$work/noop" "$work/noop.c"
  ln -s "$quillon" "$work/bin/echo"
  ln -s "$quillon" "$work/bin/["
  instructions() {
    perf stat -x, -o "$work/perf.out" -e instructions -r 200 "$@" >/dev/null 2>&1 || true
    awk -F, '/instructions/ { print $1; exit }' "$work/perf.out"
  }
  noop=$(instructions "$work/noop")
  for run in "echo hi" "[ 1 = 1 ]"; do
    # shellcheck disable=SC2086
    n=$(instructions "$work/bin/"$run)
    printf '  instructions per run: %-10s %8s, static C no-op %8s, ratio %s\n' "$run" "$n" "$noop" "$(ratio "$n" "$noop")"
  done
else
  echo "  skipped: perf is needed (Debian package linux-perf)"
fi
