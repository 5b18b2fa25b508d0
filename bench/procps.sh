#!/usr/bin/env bash
# CPU time per listed process of `ps` and `top -b -n 1` against the reference ps (Debian's procps)
# over the same process table: COUNT sleeping processes in a fresh PID namespace.
#
#   bash bench/procps.sh [BUILD_DIR] [COUNT] [ROUNDS]
#
# The whole run is bounded by a time-out; the sleepers end on their own after a while and are
# ended by pid when the measurements are done.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-5000}
rounds=${3:-7}
quillon=$(realpath "$build/quillon")
[ -x "$quillon" ] || { echo "no $build/quillon: build first" >&2; exit 1; }
command -v ps >/dev/null || { echo "the reference ps (package procps) is missing" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root (it creates a PID namespace)" >&2; exit 1; }

timeout -k 5 600 unshare -p -f --mount-proc bash -s "$quillon" "$count" "$rounds" <<'EOF'
set -euo pipefail
quillon=$1 count=$2 rounds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$quillon" "$work/ps"
ln -s "$quillon" "$work/top"

pids=()
for ((i = 0; i < count; i++)); do
    sleep 900 &
    pids+=($!)
done

# CPU time (user + system, seconds) of one run of the command, its output discarded.
cpu_of() {
    local TIMEFORMAT='%3U %3S' t
    t=$( { time "$@" >/dev/null 2>&1; } 2>&1 )
    awk -v t="$t" 'BEGIN { split(t, a, " "); printf "%.3f", a[1] + a[2] }'
}

# Best of the rounds (least disturbed by the rest of the machine); the tools take turns.
best_ref=999 best_ps=999 best_top=999
for ((r = 0; r < rounds; r++)); do
    t=$(cpu_of ps -e -o pid,user,vsz,stat,args); best_ref=$(awk -v a="$t" -v b="$best_ref" 'BEGIN { print (a < b ? a : b) }')
    t=$(cpu_of "$work/ps"); best_ps=$(awk -v a="$t" -v b="$best_ps" 'BEGIN { print (a < b ? a : b) }')
    t=$(cpu_of "$work/top" -b -n 1); best_top=$(awk -v a="$t" -v b="$best_top" 'BEGIN { print (a < b ? a : b) }')
done

listed=$("$work/ps" | tail -n +2 | wc -l)
ref_listed=$(ps -e -o pid= | wc -l)
top_listed=$("$work/top" -b -n 1 | grep -c '^ *[0-9]')

kill "${pids[@]}" 2>/dev/null || true
wait 2>/dev/null || true

awk -v n="$listed" -v rn="$ref_listed" -v tn="$top_listed" -v ref="$best_ref" -v ps="$best_ps" -v top="$best_top" '
BEGIN {
    printf "processes listed: ps %d, reference ps %d, top %d\n", n, rn, tn
    printf "reference ps -e -o pid,user,vsz,stat,args: %.3f s CPU, %.2f us per process\n", ref, ref / rn * 1e6
    printf "ps:                                       %.3f s CPU, %.2f us per process, ratio %.2f\n", ps, ps / n * 1e6, (ps / n) / (ref / rn)
    printf "top -b -n 1 (two samples):                %.3f s CPU, %.2f us per process, ratio %.2f\n", top, top / tn * 1e6, (top / tn) / (ref / rn)
}'
EOF
