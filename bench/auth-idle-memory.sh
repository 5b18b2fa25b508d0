#!/usr/bin/env bash
# Peak memory (VmHWM) of an idle auth against the C library's own baseline (a C program that only
# waits), on this machine. auth runs as in the end-to-end tests: in a network namespace of its
# own with veth interfaces, /var of a scratch folder, driver and control daemon simulated by wlsim.
# usage: bench/auth-idle-memory.sh [BUILD_DIR]   (as root; the plain build, not the sanitizer one)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$src/build}" && pwd)
work=$(mktemp -d)
ns=authmem$$
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  ip netns del "$ns" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

hwm() { awk '/^VmHWM/ {print $2}' "/proc/$1/status"; }

printf 'int main(void) { for (;;) pause(); }\n' > "$work/baseline.c"
gcc -O2 -include unistd.h -o "$work/baseline" "$work/baseline.c"
"$work/baseline" & pids+=($!)
sleep 0.3
base=$(hwm "${pids[-1]}")

ip netns add "$ns"
for pair in "wl0 wl0s" "eth0 eth0s"; do set -- $pair; ip -n "$ns" link add "$1" type veth peer name "$2"; done
for i in lo wl0 wl0s eth0 eth0s; do ip -n "$ns" link set "$i" up; done
ip -n "$ns" addr add 10.77.0.1/24 dev eth0
mkdir -p "$work/var/run"
cat > "$work/auth.conf" <<'CONF'
ssid = IEEE
encryption = 6
authentication = 2
unicastCipher = 1
wpa2UnicastCipher = 2
usePassphrase = 1
psk = password
groupRekeyTime = 3600
CONF
mkfifo "$work/in"
ip netns exec "$ns" "$build/tools/wlsim/wlsim" --socket "$work/driver.sock" --fifo "$work/var/auth-wl0.fifo" \
  --log "$work/wlsim.log" < "$work/in" & pids+=($!)
exec 3> "$work/in"
sleep 0.3
ip netns exec "$ns" unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1/var" /var &&
  LD_PRELOAD="$0/tools/wlsim/libwlsim_shim.so" WLSIM_SOCKET="$1/driver.sock" exec "$0/auth" wl0 eth0 auth "$1/auth.conf"' \
  "$build" "$work" > "$work/auth.out"
for _ in $(seq 100); do grep -q 'fifo open' "$work/wlsim.log" 2> /dev/null && break; sleep 0.05; done
daemon=$(head -n1 "$work/var/run/auth-wl0.pid")
pids+=("$daemon")
sleep 2   # twenty idle ticks
peak=$(hwm "$daemon") || { cat "$work/auth.out" "$work/wlsim.log"; exit 1; }
echo "C library baseline peak:  ${base} kB"
echo "idle auth peak:           ${peak} kB"
echo "auth above the baseline:  $((peak - base)) kB (target: under 1024 kB)"
