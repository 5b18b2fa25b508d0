#!/usr/bin/env bash
# CPU time per host look-up: quillon's DNS client (through tests/runtime/dns_probe, which calls
# the same look-up the applets call) against the C library's resolver (getent ahostsv4 with a
# resolv.conf naming the same relay), both asking dnsmasq on 127.0.0.1:53 inside a network
# namespace of the benchmark's own for NAMES names. Rounds alternate between the two; the median
# round of each counts. Both must find the same address for every name.
#
#   bash bench/net-lookup.sh [BUILD_DIR] [ROUNDS] [NAMES]      # defaults: build 7 1000
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-7}
names=${3:-1000}
target=0.5

probe=$(realpath "$build/tests/runtime/dns_probe")
for tool in perf dnsmasq getent; do
  command -v $tool >/dev/null || { echo "net-lookup.sh: $tool is needed" >&2; exit 2; }
done
tmp=$(mktemp -d)
ns=qnbench$$
relay=
cleanup() {
  [ -n "$relay" ] && kill "$relay" 2>/dev/null && wait "$relay" 2>/dev/null
  ip netns del $ns 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

ip netns add $ns
ip -n $ns link set lo up
# A non-loopback address: the C library asks for IPv4 only when the host has one.
ip -n $ns addr add 10.255.0.1/32 dev lo
for ((i = 1; i <= names; i++)); do
  printf '10.%d.%d.%d n%05d.bench\n' $((i / 62500 + 90)) $((i / 250 % 250)) $((i % 250 + 1)) $i
done > "$tmp/hosts"
awk '{ print $2 }' "$tmp/hosts" > "$tmp/names"
cat > "$tmp/dnsmasq.conf" <<CONF
no-resolv
no-hosts
no-poll
bind-interfaces
listen-address=127.0.0.1
listen-address=::1
port=53
addn-hosts=$tmp/hosts
local=/bench/
user=root
pid-file=
CONF
ip netns exec $ns dnsmasq -k -C "$tmp/dnsmasq.conf" 2>"$tmp/dnsmasq.err" &
relay=$!
for _ in $(seq 250); do
  ip netns exec $ns ss -Hlun | grep -q '127.0.0.1:53' && break
  sleep 0.02
done
printf 'nameserver 127.0.0.1\noptions attempts:2\n' > "$tmp/resolv.conf"
printf 'hosts: dns\n' > "$tmp/nsswitch.conf"

# Runs inside the namespace with the benchmark's resolver files bound over the system's.
cat > "$tmp/rounds.sh" <<'INNER'
set -euo pipefail
tmp=$1 probe=$2 rounds=$3
mount --bind "$tmp/resolv.conf" /etc/resolv.conf
mount --bind "$tmp/nsswitch.conf" /etc/nsswitch.conf
ms() { awk -F, '/task-clock/ { print $1; exit }' "$1"; }
for ((r = 1; r <= rounds; r++)); do
  perf stat -x, -o "$tmp/perf.q" -e task-clock xargs -a "$tmp/names" "$probe" -f 4 > "$tmp/out.q"
  perf stat -x, -o "$tmp/perf.g" -e task-clock xargs -a "$tmp/names" getent ahostsv4 > "$tmp/out.g" || true
  echo "$(ms "$tmp/perf.q") $(ms "$tmp/perf.g")"
done
INNER
ip netns exec $ns unshare -m --propagation private bash "$tmp/rounds.sh" "$tmp" "$probe" "$rounds" > "$tmp/rounds"

awk '{ print $1, $3 }' "$tmp/out.q" | sort > "$tmp/found.q"
awk '$2 == "STREAM" { print $3, $1 }' "$tmp/out.g" | sort > "$tmp/found.g"
if ! cmp -s "$tmp/found.q" "$tmp/found.g" || [ "$(wc -l < "$tmp/found.q")" -ne "$names" ]; then
  echo "net-lookup.sh: the two resolvers found different addresses" >&2
  diff "$tmp/found.q" "$tmp/found.g" | head >&2
  exit 1
fi
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ours=$(awk '{ print $1 }' "$tmp/rounds" | median)
theirs=$(awk '{ print $2 }' "$tmp/rounds" | median)
awk -v o="$ours" -v t="$theirs" -v n="$names" -v target=$target 'BEGIN {
  printf "%-40s %8.1f us CPU per look-up\n", "quillon DNS client", o * 1000 / n
  printf "%-40s %8.1f us CPU per look-up\n", "C library resolver (getent ahostsv4)", t * 1000 / n
  r = o / t
  printf "ratio %.2f (%s the %.1f target); %d names, same addresses found\n", r, (r <= target) ? "within" : "OVER", target, n
}'
