#!/usr/bin/env bash
# netstat -an over 10,000 open TCP sockets and route -n over 10,000 routes against net-tools' netstat
# and route and iproute2's ss and ip route; ifconfig -a over 250 and 500 interfaces (growth).
# Runs inside a network namespace of its own, tools taking turns; prints medians of CPU time.
# usage: bench/netconfig.sh [BUILD_DIR] [ROUNDS]      (root; defaults: build 7)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
rounds=${2:-7}
q=$build/quillon
ns=ncbench-$$
work=$(mktemp -d)
holder=""
cleanup() {
  [ -z "$holder" ] || { kill "$holder" 2>/dev/null || true; wait "$holder" 2>/dev/null || true; }
  ip netns del "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
X="ip netns exec $ns"
$X ip link set lo up
$X ip link add v0 type veth peer name v1
$X ip addr add 10.200.0.1/16 dev v0
$X ip link set v0 up; $X ip link set v1 up

# CPU time (user + system, microseconds) of one run of a command in the namespace, taken from
# the child's resource usage; its output goes to a file.
cat > "$work/cpu.py" <<'PY'
import os, resource, subprocess, sys
with open(sys.argv[1], "wb") as out:
    subprocess.run(sys.argv[2:], stdout=out, stderr=subprocess.DEVNULL)
u = resource.getrusage(resource.RUSAGE_CHILDREN)
print(int((u.ru_utime + u.ru_stime) * 1e6))
PY
cpu_us() {
  local out=$1; shift
  $X /usr/bin/python3 "$work/cpu.py" "$out" "$@"
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Runs each labelled command ROUNDS times in turn; prints the medians and the ratios to the first.
compare() {
  local title=$1; shift
  local labels=() commands=() i r
  while [ $# -gt 0 ]; do labels+=("$1"); commands+=("$2"); shift 2; done
  for i in "${!labels[@]}"; do : > "$work/t$i"; done
  for ((r = 0; r < rounds; r++)); do
    for i in "${!labels[@]}"; do
      cpu_us "$work/o$i" ${commands[i]} >> "$work/t$i"
    done
  done
  echo "== $title (median CPU time of $rounds runs, ratio to quillon's)"
  local base
  base=$(median < "$work/t0")
  for i in "${!labels[@]}"; do
    local m; m=$(median < "$work/t$i")
    awk -v l="${labels[i]}" -v m="$m" -v b="$base" 'BEGIN { printf "  %-22s %8.1f ms   %5.2f\n", l, m / 1000, (b ? m / b : 0) }'
  done
}

# ---- 10,000 sockets ----------------------------------------------------------------------------
cat > "$work/sockets.py" <<'PY'
import socket, sys, resource
resource.setrlimit(resource.RLIMIT_NOFILE, (20000, 20000))
listener = socket.socket(); listener.bind(("10.200.0.1", 9000)); listener.listen(5000)
keep = [listener]
for i in range(4999):
    c = socket.create_connection(("10.200.0.1", 9000)); a, _ = listener.accept(); keep += [c, a]
print("ready", flush=True)
sys.stdin.read()
PY
mkfifo "$work/hold"
$X /usr/bin/python3 "$work/sockets.py" < "$work/hold" > "$work/ready" & holder=$!
exec 3> "$work/hold"
while [ ! -s "$work/ready" ]; do sleep 0.1; done
compare "netstat -an, 10,000 TCP sockets" \
  "quillon netstat" "$q netstat -an" \
  "net-tools netstat" "netstat -an" \
  "iproute2 ss" "ss -an"
# Same rows: the address columns of every TCP line.
ours=$(awk '$1 == "tcp" { print $4, $5 }' "$work/o0" | sort | md5sum)
theirs=$(awk '$1 == "tcp" { print $4, $5 }' "$work/o1" | sort | md5sum)
rows=$(grep -c '^tcp ' "$work/o0")
[ "$ours" = "$theirs" ] && echo "  same $rows rows as net-tools" || { echo "  ROWS DIFFER from net-tools"; exit 1; }
exec 3>&-
wait "$holder"; holder=""

# ---- 10,000 routes -----------------------------------------------------------------------------
for ((i = 0; i < 10000; i++)); do
  echo "route add 10.$((i / 250 + 1)).$((i % 250)).0/24 via 10.200.0.2 metric $((i % 7))"
done > "$work/routes"
$X ip -batch "$work/routes"
compare "route -n, 10,000 routes" \
  "quillon route" "$q route -n" \
  "net-tools route" "route -n" \
  "iproute2 ip route" "ip route show"
cmp -s "$work/o0" "$work/o1" && echo "  same output as net-tools ($(wc -l < "$work/o0") lines)" || { echo "  OUTPUT DIFFERS from net-tools"; exit 1; }

# ---- interfaces --------------------------------------------------------------------------------
for count in 250 500; do
  for ((i = $(($($X ls /sys/class/net | wc -l) / 2)); i < count / 2; i++)); do
    echo "link add a$i type veth peer name b$i"
  done > "$work/links"
  $X ip -batch "$work/links"
  compare "ifconfig -a, $($X ls /sys/class/net | wc -l) interfaces" \
    "quillon ifconfig" "$q ifconfig -a" \
    "net-tools ifconfig" "ifconfig -a"
  echo "  interfaces listed: $(grep -c 'Link encap' "$work/o0") (net-tools: $(grep -c 'flags=' "$work/o1"))"
done
