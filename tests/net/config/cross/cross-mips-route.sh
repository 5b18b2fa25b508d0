#!/usr/bin/env bash
# route built for the gateway's own target (32-bit big-endian MIPS) and run under qemu-user in a
# network namespace of its own: the routes it adds must be the ones the kernel then holds (masks
# in network byte order whatever the host's order), and its table must read as the host build's.
# usage: cross-mips-route.sh SOURCE_DIR WORK_DIR HOST_QUILLON; exits 77 without the cross tools.
set -euo pipefail
src=$1 work=$2 quillon=$3
for tool in mips-linux-gnu-g++ qemu-mips-static ip; do
  if ! command -v "$tool" > /dev/null; then
    echo "$tool not found: skipped (packages g++-mips-linux-gnu, qemu-user-static, iproute2)"
    exit 77
  fi
done
mkdir -p "$work"
cd "$work"
sources=("$src/tests/net/config/cross/route_driver.cpp" "$src/net/config/route.cpp")
for f in route_display proc_net net_address net_system net_dns wrappers io strings numbers messages options; do
  sources+=("$src/runtime/$f.cpp")
done
mips-linux-gnu-g++ -std=c++20 -O1 -Wall -Wextra -Wno-format-zero-length -I"$src" \
  -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -static -o route-mips "${sources[@]}" 2> build.log ||
  { tail -n 60 build.log; exit 1; }
file route-mips | grep -q 'MSB.*MIPS' || { echo "not a big-endian MIPS program: $(file route-mips)"; exit 1; }

ns=ncmips-$$-$RANDOM
trap 'ip netns del "$ns" 2>/dev/null || true' EXIT
ip netns add "$ns"
X="ip netns exec $ns"
$X ip link set lo up
$X ip link add v0 type veth peer name v1
$X ip addr add 10.9.0.1/24 dev v0
$X ip link set v0 up
$X ip link set v1 up
mips() { $X qemu-mips-static ./route-mips "$@"; }
status=0
check() {   # what ip shows for the selector, against the expected line
  local got
  got=$($X ip -4 -o route show "$1" | sed 's/ *$//')
  if [ "$got" != "$2" ]; then
    echo "FAIL: route $1: '$got', expected '$2'"
    status=1
  fi
}
mips add -net 192.168.33.0 netmask 255.255.255.0 dev v0
check 192.168.33.0/24 "192.168.33.0/24 dev v0 scope link"
mips add -net 10.44.0.0/16 gw 10.9.0.2 metric 4
check 10.44.0.0/16 "10.44.0.0/16 via 10.9.0.2 dev v0 metric 4"
mips add 192.168.1.5/32 dev v0
check 192.168.1.5 "192.168.1.5 dev v0 scope link"
mips add -net 0.0.0.0/32 dev v0
check 0.0.0.0/32 "0.0.0.0 dev v0 scope link"
check default ""
if ! diff <(mips -n) <($X "$quillon" route -n); then
  echo "FAIL: route -n differs from the host build"
  status=1
fi
mips del -net 10.44.0.0/16 gw 10.9.0.2 metric 4
check 10.44.0.0/16 ""
[ $status = 0 ] && echo "big-endian route: all routes as the kernel holds them"
exit $status
