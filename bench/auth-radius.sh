#!/usr/bin/env bash
# 32 stations authenticating at once with PEAP/MSCHAPv2 through auth and freeradius, against the
# same 32 conversations run by eapol_test straight against freeradius (the server's own cost, the
# floor). Rounds alternate; medians are printed with their ratio, the daemon's CPU time per
# authentication and its peak memory with 32 stations.
# usage: bench/auth-radius.sh [BUILD_DIR] [ROUNDS]   (as root; the plain build)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
rounds=${2:-5}
n=32
secret=bench-secret
work=$(mktemp -d)
ns=authbench$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  ip netns del "$ns" 2> /dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
for tool in freeradius wpa_supplicant eapol_test; do
  command -v "$tool" > /dev/null || { echo "$tool not found (scripts/deps/auth.txt)"; exit 1; }
done
now() { date +%s.%N; }
mac() { printf '02:aa:00:00:01:%02x' "$1"; }
hexmac() { printf '02aa000001%02x' "$1"; }
. "$src/bench/auth-world.sh"

make_auth_world
start_freeradius "$secret"

for i in $(seq $n); do
  { echo "ctrl_interface=$work/ctrl$i"; echo ap_scan=0; echo eapol_version=2; peap_network "$i"; } > "$work/sta$i.conf"
  peap_network "$i" > "$work/peap$i.conf"
done

# auth with wlsim relaying the stations' frames.
mkdir -p "$work/var/run"
cat > "$work/auth.conf" <<CONF
encryption = 1
wepKey = 2
wepGroupKey = 01020304050607080901020304
enable1x = 1
rsIP = 127.0.0.1
rsPort = 1812
rsPassword = $secret
rsMaxReq = 3
rsAWhile = 10
CONF
mkfifo "$work/in"
"${ns_exec[@]}" "$build/tools/wlsim/wlsim" --socket "$work/driver.sock" --fifo "$work/var/auth-wl0.fifo" \
  --log "$work/wlsim.log" --ap-if wl0 --capture wl0s "${links[@]}" < "$work/in" & pids+=($!)
exec 3> "$work/in"
sleep 0.3
start_auth "$work/auth.conf" "$work/auth.out"

for i in $(seq $n); do
  "${ns_exec[@]}" wpa_supplicant -D wired -i "st$i" -c "$work/sta$i.conf" > "$work/sta$i.log" 2>&1 & pids+=($!)
done
sleep 3   # every supplicant listening

cpu() { awk '{print $14 + $15}' "/proc/$daemon/stat"; }
opened_since() {  # ports opened after the marker line
  awk -v m="echo $1" '$0 == m {on = 1; next} on && /request 12 wl0 9 0c0103/ {c++} END {print c + 0}' "$work/wlsim.log"
}

ours=() floor=() ticks=0
for r in $(seq "$rounds"); do
  # Ours: every station associates at once; the round ends when the last port is open.
  echo "echo round$r" >&3
  for _ in $(seq 100); do grep -qx "echo round$r" "$work/wlsim.log" && break; sleep 0.01; done
  c0=$(cpu)
  t0=$(now)
  for i in $(seq $n); do echo "assoc $(mac "$i")" >&3; done
  until [ "$(opened_since "round$r")" -ge $n ]; do
    sleep 0.01
    if [ "$(echo "$(now) - $t0 > 60" | bc)" = 1 ]; then echo "round $r: only $(opened_since "round$r") ports opened"; exit 1; fi
  done
  t1=$(now)
  ticks=$((ticks + $(cpu) - c0))
  ours+=("$(echo "$t1 - $t0" | bc)")
  for i in $(seq $n); do echo "disassoc $(mac "$i") 3" >&3; done
  sleep 1

  # The floor: the same 32 conversations by eapol_test straight to the server.
  t0=$(now)
  testers=()
  for i in $(seq $n); do
    "${ns_exec[@]}" eapol_test -c "$work/peap$i.conf" -s "$secret" -a 127.0.0.1 > "$work/eapol$i.log" 2>&1 & testers+=($!)
  done
  wait "${testers[@]}" || true
  t1=$(now)
  [ "$(grep -l '^SUCCESS' "$work"/eapol*.log | wc -l)" -eq $n ] || { echo "eapol_test: not all succeeded"; exit 1; }
  floor+=("$(echo "$t1 - $t0" | bc)")
  sleep 1
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
mo=$(median "${ours[@]}")
mf=$(median "${floor[@]}")
hz=$(getconf CLK_TCK)
echo "rounds: $rounds, $n stations each (PEAP/MSCHAPv2, dynamic WEP keys)"
echo "ours  (auth + wpa_supplicant):  ${ours[*]}  median ${mo} s"
echo "floor (eapol_test alone):       ${floor[*]}  median ${mf} s"
echo "ratio ours/floor: $(echo "scale=2; $mo / $mf" | bc) (target: at most 1.2)"
echo "auth CPU per authentication: $(echo "scale=3; $ticks * 1000 / $hz / ($rounds * $n)" | bc) ms"
echo "auth peak memory with $n stations: $(awk '/^VmHWM/ {print $2, $3}' "/proc/$daemon/status")"
for i in $(seq $n); do
  grep -q 'CTRL-EVENT-EAP-SUCCESS' "$work/sta$i.log" || { echo "station $i never succeeded"; exit 1; }
done
