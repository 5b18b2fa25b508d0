#!/usr/bin/env bash
# Time and CPU time to trace the 4-hop router lab (3 probes per hop, numeric), ours against
# Debian's traceroute, in alternating rounds; prints medians and their ratios, and checks that
# both found the same hops.
# usage: bash bench/traceroute.sh [BUILD_DIR] [ROUNDS]     (as root; packages of scripts/deps/traceroute.txt)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build} rounds=${2:-15}
quillon=$(realpath "$build/quillon")
peer=$(command -v traceroute.db || command -v traceroute || true)
[ -x "$quillon" ] || { echo "no $quillon: build first" >&2; exit 1; }
[ -n "$peer" ] || { echo "Debian's traceroute is not installed" >&2; exit 1; }

work=$(mktemp -d) prefix=trb$$
trap 'bash tests/net/diag/traceroute/lab.sh down $prefix $work; rm -rf "$work"' EXIT
bash tests/net/diag/traceroute/lab.sh up "$prefix" "$work"
mkdir -p "$work/bin"
ln -s "$quillon" "$work/bin/traceroute"

# One run: wall-clock and CPU seconds (the child's rusage), and the hop addresses it printed.
measure() {
    local out=$work/out.$1
    shift
    ip netns exec "${prefix}h" /usr/bin/python3 -c '
import resource, subprocess, sys, time
t0 = time.monotonic()
with open(sys.argv[1], "w") as out:
    subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL)
wall = time.monotonic() - t0
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{wall:.6f} {r.ru_utime + r.ru_stime:.6f}")' "$out" "$@" | tr '\n' ' '
    grep -Eo '^ ?[0-9]+  [0-9.]+' "$out" | awk '{print $2}' | tr '\n' ,
    echo
}

ours=() theirs=()
for ((i = 0; i < rounds; i++)); do
    ours+=("$(measure ours "$work/bin/traceroute" -n -q 3 10.90.4.2)")
    theirs+=("$(measure peer "$peer" -n -q 3 10.90.4.2)")
done

median() { sort -g | awk '{a[NR]=$1}END{print a[int((NR+1)/2)]}'; }
hops_ours=$(printf '%s\n' "${ours[@]}" | awk '{print $3}' | sort -u)
hops_peer=$(printf '%s\n' "${theirs[@]}" | awk '{print $3}' | sort -u)
if [ "$hops_ours" != "$hops_peer" ]; then
    echo "the two found different hops: ours $hops_ours, peer $hops_peer" >&2
    exit 1
fi
wall_ours=$(printf '%s\n' "${ours[@]}" | awk '{print $1}' | median)
wall_peer=$(printf '%s\n' "${theirs[@]}" | awk '{print $1}' | median)
cpu_ours=$(printf '%s\n' "${ours[@]}" | awk '{print $2}' | median)
cpu_peer=$(printf '%s\n' "${theirs[@]}" | awk '{print $2}' | median)
echo "hops: $hops_ours"
printf '%-22s %10s %10s\n' "" "ours" "peer"
printf '%-22s %10.4f %10.4f   ratio %.2f\n' "time to trace (s)" "$wall_ours" "$wall_peer" \
    "$(echo "$wall_ours / $wall_peer" | bc -l)"
printf '%-22s %10.4f %10.4f   ratio %s\n' "CPU time (s)" "$cpu_ours" "$cpu_peer" \
    "$(echo "$cpu_ours / $cpu_peer" | bc -l | cut -c1-4)"
