#!/usr/bin/env bash
# A lab of network namespaces for traceroute:  h - r1 - r2 - r3 - t
#   h   10.90.1.1  fd90:1::1      the probing host; dnsmasq on its loopback answers the lab's names
#   rN  10.90.N.2 / 10.90.(N+1).1 routers with forwarding on and no ICMP rate limit
#   t   10.90.4.2  fd90:4::2      the target
# Usage: lab.sh up PREFIX WORKDIR | lab.sh down PREFIX WORKDIR
# PREFIX makes the namespace names unique (several labs run side by side).
set -euo pipefail
action=$1 prefix=$2 work=$3
hosts=(h r1 r2 r3 t)

down() {
    if [ -f "$work/dnsmasq.pid" ]; then
        kill "$(cat "$work/dnsmasq.pid")" 2>/dev/null || true
    fi
    for n in "${hosts[@]}"; do
        ip netns del "$prefix$n" 2>/dev/null || true
    done
}

if [ "$action" = down ]; then
    down
    exit 0
fi

trap 'down' ERR
for n in "${hosts[@]}"; do
    ip netns add "$prefix$n"
    ip -n "$prefix$n" link set lo up
done

# link N joins hosts[N-1] and hosts[N], subnet 10.90.N.0/24 and fd90:N::/64
for i in 1 2 3 4; do
    left=${hosts[$((i - 1))]} right=${hosts[$i]}
    ip link add "x$i" netns "$prefix$left" type veth peer name "y$i" netns "$prefix$right"
    ip -n "$prefix$left" addr add "10.90.$i.1/24" dev "x$i"
    ip -n "$prefix$right" addr add "10.90.$i.2/24" dev "y$i"
    ip -n "$prefix$left" addr add "fd90:$i::1/64" dev "x$i" nodad
    ip -n "$prefix$right" addr add "fd90:$i::2/64" dev "y$i" nodad
    ip -n "$prefix$left" link set "x$i" up
    ip -n "$prefix$right" link set "y$i" up
done

for r in r1 r2 r3; do
    ip netns exec "$prefix$r" sysctl -q -w net.ipv4.ip_forward=1 net.ipv6.conf.all.forwarding=1 \
        net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
done
for n in h t; do
    ip netns exec "$prefix$n" sysctl -q -w net.ipv4.icmp_ratelimit=0 net.ipv6.icmp.ratelimit=0
done

# Routes: everything towards t goes right, everything towards h goes left.
ip -n "${prefix}h" route add default via 10.90.1.2
ip -n "${prefix}h" -6 route add default via fd90:1::2
ip -n "${prefix}t" route add default via 10.90.4.1
ip -n "${prefix}t" -6 route add default via fd90:4::1
ip -n "${prefix}r1" route add 10.90.3.0/24 via 10.90.2.2
ip -n "${prefix}r1" route add 10.90.4.0/24 via 10.90.2.2
ip -n "${prefix}r1" -6 route add fd90:3::/64 via fd90:2::2
ip -n "${prefix}r1" -6 route add fd90:4::/64 via fd90:2::2
ip -n "${prefix}r2" route add 10.90.1.0/24 via 10.90.2.1
ip -n "${prefix}r2" route add 10.90.4.0/24 via 10.90.3.2
ip -n "${prefix}r2" -6 route add fd90:1::/64 via fd90:2::1
ip -n "${prefix}r2" -6 route add fd90:4::/64 via fd90:3::2
ip -n "${prefix}r3" route add default via 10.90.3.1
ip -n "${prefix}r3" -6 route add default via fd90:3::1

# The lab's names, forward and reverse, from the relay on h's loopback.
cat > "$work/lab-hosts" <<'EOF'
10.90.1.2 r1.lab
10.90.2.2 r2.lab
10.90.3.2 r3.lab
10.90.4.2 target.lab
fd90:1::2 r1.lab
fd90:2::2 r2.lab
fd90:3::2 r3.lab
fd90:4::2 target.lab
10.90.4.2 multi.lab
10.90.3.2 multi.lab
fd90:4::2 v6only.lab
EOF
cat > "$work/dnsmasq.conf" <<EOF
no-resolv
no-hosts
no-poll
bind-interfaces
listen-address=127.0.0.1
listen-address=::1
port=53
addn-hosts=$work/lab-hosts
local=/lab/
local-ttl=60
user=root
pid-file=$work/dnsmasq.pid
EOF
ip netns exec "${prefix}h" dnsmasq -C "$work/dnsmasq.conf"
# The prober's own view of names: no hosts file, the relay as its name server.
: > "$work/etc-hosts"
echo "nameserver 127.0.0.1" > "$work/resolv.conf"
trap - ERR
