#!/usr/bin/env bash
# Start-up cost of one quillon applet run against a statically linked C program that does nothing,
# as CPU time per run (perf stat task-clock). Rounds alternate between the programs and the best
# round of each counts, so other load on the machine disturbs the ratio as little as possible.
# Also prints the stripped size of quillon, for this machine and for the gateway's MIPS CPU.
#
#   bash bench/startup.sh [BUILD_DIR] [ROUNDS] [RUNS_PER_ROUND]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
runs=${3:-300}
target=1.3

quillon=$(realpath "$build/quillon")
command -v perf >/dev/null || { echo "startup.sh: perf is needed (Debian package linux-perf)" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

printf 'int main(void) { return 0; }\n' > "$tmp/noop.c"
cc -O2 -static -o "$tmp/noop" "$tmp/noop.c"
# The applets every script calls most; each runs under its own name, as through an installed link.
for name in echo '[' test; do
  ln -s "$quillon" "$tmp/$name"
done
declare -A args=([echo]="hi" ['[']="1 = 1 ]" [test]="-n x")

# Mean task-clock of one run in milliseconds.
measure() {
  perf stat -x, -o "$tmp/perf.out" -e task-clock -r "$runs" "$@" >/dev/null 2>&1 || true
  awk -F, '/task-clock/ { print $1; exit }' "$tmp/perf.out"
}

best() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b + 0 < a + 0) ? b : a }'; }

declare -A best_ms=()
for ((r = 1; r <= rounds; r++)); do
  best_ms[noop]=$(best "${best_ms[noop]:-}" "$(measure "$tmp/noop")")
  for name in echo '[' test; do
    # shellcheck disable=SC2086
    best_ms[$name]=$(best "${best_ms[$name]:-}" "$(measure "$tmp/$name" ${args[$name]})")
  done
done

printf '%-28s %8s ms per run\n' "static C no-op" "${best_ms[noop]}"
for name in echo '[' test; do
  ratio=$(awk -v a="${best_ms[$name]}" -v b="${best_ms[noop]}" 'BEGIN { printf "%.2f", a / b }')
  verdict=$(awk -v r="$ratio" -v t="$target" 'BEGIN { print (r <= t) ? "within" : "OVER" }')
  printf '%-28s %8s ms per run  ratio %s (%s the %s target)\n' "quillon as '$name ${args[$name]}'" \
    "${best_ms[$name]}" "$ratio" "$verdict" "$target"
done

strip -o "$tmp/quillon.stripped" "$quillon"
size=$(stat -c %s "$tmp/quillon.stripped")
# The TLS library (wget's HTTPS) is linked in: the whole program, every applet with it, must stay
# within 2.5 MB.
size_target=$((5 << 19))
verdict=$([ "$size" -le "$size_target" ] && echo within || echo OVER)
printf 'stripped size of quillon: %s bytes, TLS layer included (%s the %s-byte target)\n' \
  "$size" "$verdict" "$size_target"
# The same program for the gateway's CPU, as the quillon_cross_mips test builds it (or MIPS_QUILLON).
mips=${MIPS_QUILLON:-$build/quillon-mips/build/quillon}
if [ -f "$mips" ] && command -v mips-linux-gnu-strip > /dev/null; then
  mips-linux-gnu-strip -o "$tmp/quillon-mips.stripped" "$mips"
  size=$(stat -c %s "$tmp/quillon-mips.stripped")
  verdict=$([ "$size" -le "$size_target" ] && echo within || echo OVER)
  printf 'stripped size of quillon for mips: %s bytes (%s the %s-byte target)\n' "$size" "$verdict" "$size_target"
else
  echo "stripped size of quillon for mips: not built (ctest -R quillon_cross_mips builds it, or set MIPS_QUILLON)"
fi
