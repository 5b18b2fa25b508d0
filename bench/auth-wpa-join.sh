#!/usr/bin/env bash
# WPA2-PSK stations joining auth at once: the time until every station has its keys (from
# wlsim's clocked request log), the daemon's CPU per 4-way handshake against the stations' own
# (tests/auth/wpa_station.py, which derives the same keys independently), the same with one
# station (the passphrase's PBKDF2 must be done once at start-up, not per station), and the
# daemon's peak memory with 32 stations. Rounds of 1 and of 32 stations alternate; medians.
# Every round checks that each station's pairwise and group keys equal those the driver got.
# Then (with freeradius and wpa_supplicant) the peak memory of a WPA2-802.1X daemon whose 32
# stations authenticated through the server and left their PMKs in a full PMK cache.
# usage: taskset -c 2-14 bench/auth-wpa-join.sh [BUILD_DIR] [ROUNDS]   (as root; the plain build)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
rounds=${2:-5}
n=32
work=$(mktemp -d)
ns=wpabench$$
ie=30140100000fac040100000fac040100000fac020000  # WPA2, CCMP/CCMP, PSK
passphrase="bench passphrase"
station=$src/tests/auth/wpa_station.py
python=/usr/bin/python3  # Debian's, with python3-cryptography; it runs as the very process started
pids=()
stations=()
cleanup() {
  for p in "${stations[@]}" "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  wait 2> /dev/null || true
  ip netns del "$ns" 2> /dev/null || true
  [ -n "${KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
"$python" -c 'import cryptography.hazmat.primitives.keywrap' || { echo "needs python3-cryptography"; exit 1; }
mac() { printf '02:aa:00:00:01:%02x' "$1"; }
. "$src/bench/auth-world.sh"

make_auth_world

mkdir -p "$work/var/run"
cat > "$work/auth.conf" <<CONF
ssid = bench-net
usePassphrase = 1
psk = $passphrase
encryption = 4
authentication = 2
wpa2UnicastCipher = 2
CONF
mkfifo "$work/in"
"${ns_exec[@]}" "$build/tools/wlsim/wlsim" --clock --socket "$work/driver.sock" --fifo "$work/var/auth-wl0.fifo" \
  --log "$work/wlsim.log" --ap-if wl0 --capture wl0s "${links[@]}" < "$work/in" & pids+=($!)
exec 3> "$work/in"
sleep 0.3
start_auth "$work/auth.conf" "$work/auth.out"
cpu_ns() { awk '{print $1}' "/proc/$1/schedstat"; }
startup_ns=$(cpu_ns "$daemon")
sleep 1
idle_hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$daemon/status")

marker=0
sync_log() {  # every command so far handled once the marker is logged
  marker=$((marker + 1))
  echo "echo mark$marker" >&3
  until grep -q " echo mark$marker\$" "$work/wlsim.log"; do sleep 0.01; done
}

# One round of k stations: fresh station processes, all associated at once; writes
# "seconds daemon_ns station_ns" (the two CPU times summed over the round's handshakes) to
# $work/TAG.result.
round() {
  local k=$1 tag=$2 i t0
  stations=()
  for i in $(seq "$k"); do
    "${ns_exec[@]}" "$python" "$station" "st$i" "$work/$tag-$i.log" --ssid bench-net --passphrase "$passphrase" --ie "$ie" \
      2> "$work/$tag-$i.err" & stations+=($!)
  done
  for i in $(seq "$k"); do
    until grep -q '^cpu ' "$work/$tag-$i.log" 2> /dev/null; do sleep 0.01; done
  done
  sync_log
  local mark=mark$marker
  local c0
  c0=$(cpu_ns "$daemon")
  for i in $(seq "$k"); do echo "assoc $(mac "$i") $ie" >&3; done
  t0=$(date +%s)
  until [ "$(awk -v m="echo $mark" '$0 ~ m"$" {on = 1; next} on && / request 11 wl0 107 0b0000000000000000000010010402aa/ {c++} END {print c + 0}' "$work/wlsim.log")" -ge "$k" ]; do
    sleep 0.01
    if [ $(($(date +%s) - t0)) -gt 60 ]; then echo "round $tag: not every station got its keys" >&2; exit 1; fi
  done
  for i in $(seq "$k"); do
    until [ "$(grep -c '^cpu ' "$work/$tag-$i.log")" -ge 2 ]; do sleep 0.01; done
  done
  local c1
  c1=$(cpu_ns "$daemon")
  ("$python" - "$work/wlsim.log" "$mark" "$k" "$work/$tag" "$c0" "$c1" <<'PY'
import sys
log, mark, k, prefix, c0, c1 = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]), int(sys.argv[6])
lines = open(log).read().splitlines()
start = next(i for i, l in enumerate(lines) if l.endswith(" echo " + mark))
t0 = float(lines[start].split()[0])
pairwise, group, last = {}, {}, t0
for n, l in enumerate(lines):
    f = l.split()
    if len(f) < 6 or f[1] != "request" or f[2] != "11":
        continue
    h = f[5]
    length = int(h[16:24], 16)
    key = h[56:56 + 2 * length]
    if h[24:26] == "01":
        if n > start:
            pairwise[h[28:40]] = key
            last = max(last, float(f[0]))
    else:
        group[int(h[8:16], 16)] = key  # the driver's latest key of each index
bad = []
station_ns = 0
for i in range(1, k + 1):
    text = open("%s-%d.log" % (prefix, i)).read().splitlines()
    # A resent message 3 (its answer came late) brings the same keys again.
    ptk = sorted(set(l.split()[1] for l in text if l.startswith("ptk ")))
    gtk = sorted(set(tuple(l.split()[1:]) for l in text if l.startswith("gtk ")))
    cpu = [int(l.split()[1]) for l in text if l.startswith("cpu ")]
    station_ns += cpu[-1] - cpu[0]
    mac = "02aa000001%02x" % i
    if ptk != [pairwise.get(mac)]:
        bad.append("station %d: pairwise key %s, the driver's %s" % (i, ptk, pairwise.get(mac)))
    if len(gtk) != 1 or group.get(int(gtk[0][0])) != gtk[0][1]:
        bad.append("station %d: group key %s, the driver's %s" % (i, gtk, group))
if len(pairwise) != k:
    bad.append("%d pairwise keys installed for %d stations" % (len(pairwise), k))
if bad:
    sys.stderr.write("\n".join(bad) + "\n")
    sys.exit(1)
print("%.6f %d %d" % (last - t0, c1 - c0, station_ns))
PY
  ) > "$work/$tag.result"
  kill "${stations[@]}" 2> /dev/null || true
  wait "${stations[@]}" 2> /dev/null || true
  stations=()
  for i in $(seq "$k"); do echo "disassoc $(mac "$i") 3" >&3; done
  sync_log
  sleep 0.5
}

one_t=() one_d=() one_s=() all_t=() all_d=() all_s=()
for r in $(seq "$rounds"); do
  round 1 "r$r-one"
  read -r t d s < "$work/r$r-one.result"
  one_t+=("$t") one_d+=("$d") one_s+=("$s")
  round $n "r$r-all"
  read -r t d s < "$work/r$r-all.result"
  all_t+=("$t") all_d+=("$d") all_s+=("$s")
done
hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$daemon/status")
# The passphrase mapping itself, for scale: 4096 iterations of HMAC-SHA1 through libcrypto
# (Python's hashlib), its CPU time.
pbkdf2_ns=$("$python" -c 'import hashlib, time
t = []
for _ in range(9):
    a = time.process_time_ns(); hashlib.pbkdf2_hmac("sha1", b"bench passphrase", b"bench-net", 4096, 32); t.append(time.process_time_ns() - a)
print(sorted(t)[4])')

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
ms() { echo "scale=3; $1 / 1000000" | bc; }
per() { echo "scale=3; $(median "$@") / 1000000 / $k" | bc; }
echo "rounds: $rounds, each of 1 station and of $n stations (WPA2-PSK, CCMP), keys checked equal to the driver's"
echo "time until all $n have their keys: ${all_t[*]}  median $(median "${all_t[@]}") s"
echo "time until 1 has its keys:        ${one_t[*]}  median $(median "${one_t[@]}") s"
k=$n
echo "auth CPU per handshake, $n at once: $(per "${all_d[@]}") ms;  station's own: $(per "${all_s[@]}") ms"
k=1
echo "auth CPU per handshake, 1 alone:   $(per "${one_d[@]}") ms;  station's own: $(per "${one_s[@]}") ms"
echo "auth CPU at start-up (with the PBKDF2): $(ms "$startup_ns") ms;  one PBKDF2 (libcrypto): $(ms "$pbkdf2_ns") ms"
k=$n
if [ "$(echo "$(per "${all_d[@]}") * 1000000 < $pbkdf2_ns" | bc)" = 1 ]; then
  echo "PBKDF2 per station: no (a handshake costs less than one PBKDF2)"
else
  echo "PBKDF2 per station: apparently yes"; exit 1
fi
echo "auth peak memory (VmHWM): idle ${idle_hwm} kB, after the rounds with $n stations ${hwm} kB"

# A full PMK cache: a WPA2-802.1X daemon, freeradius, and 32 wpa_supplicant stations (wired
# driver, PEAP/MSCHAPv2) whose PMKs, from the server's MPPE keys, fill the cache's 32 entries.
for tool in freeradius wpa_supplicant; do
  command -v "$tool" > /dev/null || { echo "PMK cache: $tool not found (scripts/deps/auth.txt), skipped"; exit 0; }
done
kill "$daemon"
while kill -0 "$daemon" 2> /dev/null; do sleep 0.05; done
secret=bench-secret
start_freeradius "$secret"
cat > "$work/auth.conf" <<CONF
ssid = bench-net
encryption = 4
authentication = 1
wpa2UnicastCipher = 2
rsIP = 127.0.0.1
rsPort = 1812
rsPassword = $secret
rsMaxReq = 3
rsAWhile = 10
pmkCacheSize = $n
CONF
sync_log
cache_mark=mark$marker
start_auth "$work/auth.conf" "$work/auth8021x.out" 2
eap_ie=30140100000fac040100000fac040100000fac010000  # WPA2, CCMP/CCMP, 802.1X
for i in $(seq $n); do echo "assoc $(mac "$i") $eap_ie" >&3; done
for i in $(seq $n); do
  { echo "ctrl_interface=$work/ctrl$i"; echo ap_scan=0; echo eapol_version=2; peap_network "$i"; } > "$work/sta$i.conf"
  "${ns_exec[@]}" wpa_supplicant -D wired -i "st$i" -c "$work/sta$i.conf" > "$work/sta$i.log" 2>&1 & pids+=($!)
done
# The identity requests of the associations went out before the supplicants listened; once the
# EAPOL-Start hold-off of the associations is over, an EAPOL-Start of each starts it again.
sleep 4
for i in $(seq $n); do echo "eapol-start $(mac "$i")" >&3; done
# Each station gets message 1 once its PMK is cached; the wired supplicants do not answer it.
t0=$(date +%s)
until [ "$(awk -v m="echo $cache_mark" '$0 ~ m"$" {on = 1; next} on && / frame wl0s 02aa000001..02aa00000001888e0103005f02008a/ {seen[substr($4, 1, 12)] = 1} END {print length(seen)}' "$work/wlsim.log")" -ge $n ]; do
  sleep 0.05
  if [ $(($(date +%s) - t0)) -gt 60 ]; then echo "PMK cache: not every station authenticated" >&2; exit 1; fi
done
for i in $(seq $n); do
  grep -q 'CTRL-EVENT-EAP-SUCCESS' "$work/sta$i.log" || { echo "PMK cache: station $i never succeeded" >&2; exit 1; }
done
echo "auth peak memory (VmHWM) with $n stations authenticated through freeradius and $n PMKs cached: $(awk '/^VmHWM/ {print $2}' "/proc/$daemon/status") kB"
