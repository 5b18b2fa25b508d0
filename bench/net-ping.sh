#!/usr/bin/env bash
# Start-up of one "ping -c 1" to a local address: quillon's ping against iputils' ping, both to
# 127.0.0.1 inside a network namespace of the benchmark's own, as elapsed and CPU time per run
# (perf stat -r RUNS). Rounds alternate between the two; the median round of each counts. Both
# must report one reply.
#
#   bash bench/net-ping.sh [BUILD_DIR] [ROUNDS] [RUNS_PER_ROUND]     # defaults: build 7 100
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
runs=${3:-100}
target=1.3

quillon=$(realpath "$build/quillon")
peer=/usr/bin/ping
for tool in perf $peer; do
  command -v $tool >/dev/null || { echo "net-ping.sh: $tool is needed" >&2; exit 2; }
done
tmp=$(mktemp -d)
ns=qnping$$
trap 'ip netns del $ns 2>/dev/null || true; rm -rf "$tmp"' EXIT
ip netns add $ns
ip -n $ns link set lo up
ln -s "$quillon" "$tmp/ping"

for program in "$tmp/ping" $peer; do
  out=$(ip netns exec $ns "$program" -c 1 -q 127.0.0.1)
  case $out in
    *"1 packets transmitted, 1 packets received"* | *"1 packets transmitted, 1 received"*) ;;
    *) echo "net-ping.sh: $program did not get its reply: $out" >&2; exit 1 ;;
  esac
done

# "elapsed-ms cpu-ms" of one run, averaged over RUNS.
measure() {
  ip netns exec $ns perf stat -x, -o "$tmp/perf.out" -e task-clock -r "$runs" "$1" -c 1 -q 127.0.0.1 >/dev/null 2>&1
  awk -F, '/task-clock/ { cpu = $1 } END { print cpu }' "$tmp/perf.out"
}
elapsed() {
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do ip netns exec $ns "$1" -c 1 -q 127.0.0.1 >/dev/null; done
  end=$(date +%s%N)
  awk -v s="$start" -v e="$end" -v n="$runs" 'BEGIN { printf "%.3f", (e - s) / 1e6 / n }'
}
: > "$tmp/rounds"
for ((r = 1; r <= rounds; r++)); do
  echo "$(measure "$tmp/ping") $(measure $peer)" >> "$tmp/rounds"
done
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=$(awk '{ print $1 }' "$tmp/rounds" | median)
theirs=$(awk '{ print $2 }' "$tmp/rounds" | median)
# Wall-clock per run as well, including "ip netns exec" (the same for both).
ours_wall=$(elapsed "$tmp/ping")
theirs_wall=$(elapsed $peer)
awk -v o="$ours" -v t="$theirs" -v ow="$ours_wall" -v tw="$theirs_wall" -v target=$target 'BEGIN {
  printf "%-24s %7.3f ms CPU  %7.3f ms elapsed per run\n", "quillon ping -c 1", o, ow
  printf "%-24s %7.3f ms CPU  %7.3f ms elapsed per run\n", "iputils ping -c 1", t, tw
  r = o / t
  printf "CPU ratio %.2f (%s the %.1f target), elapsed ratio %.2f\n", r, (r <= target) ? "within" : "OVER", target, ow / tw
}'
