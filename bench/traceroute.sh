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
command -v perf > /dev/null || { echo "perf (package linux-perf) is not installed" >&2; exit 1; }
[ -x "$quillon" ] || { echo "no $quillon: build first" >&2; exit 1; }
[ -n "$peer" ] || { echo "Debian's traceroute is not installed" >&2; exit 1; }

work=$(mktemp -d) prefix=trb$$
trap 'bash tests/net/diag/traceroute/lab.sh down $prefix $work; rm -rf "$work"' EXIT
bash tests/net/diag/traceroute/lab.sh up "$prefix" "$work"
mkdir -p "$work/bin"
ln -s "$quillon" "$work/bin/traceroute"

# One run: wall-clock seconds (taken by a launcher that waits for it), the CPU time of the program
# itself in a second run (perf's task-clock: from its exec on, user and kernel, so nothing of the
# launcher is counted), and the hop addresses it printed.
measure() {
    local out=$work/out.$1
    shift
    local wall cpu
    wall=$(ip netns exec "${prefix}h" /usr/bin/python3 -c '
import subprocess, sys, time
t0 = time.monotonic()
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
print(f"{time.monotonic() - t0:.6f}")' "$@")
    ip netns exec "${prefix}h" perf stat -x, -e task-clock -o "$out.perf" -- "$@" > "$out" 2>/dev/null
    cpu=$(awk -F, '/task-clock/{printf "%.6f", $1 / 1000}' "$out.perf")
    echo "$wall $cpu $(grep -Eo '^ ?[0-9]+  [0-9.]+' "$out" | awk '{print $2}' | tr '\n' ,)"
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
