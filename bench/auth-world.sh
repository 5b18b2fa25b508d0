# Pieces the auth benchmarks share (sourced, not run): a network namespace with the wireless
# and wired veth pairs and a link per station, freeradius with Debian's configuration, auth with
# the wlsim shim. The caller sets ns, n, work, build, the pids array and mac().

in_ns() { nsenter --net="/run/netns/$ns" "$@"; }
# For programs started in the background: a simple command, so that $! is the program itself
# (nsenter execs it), which the cleanup can stop; a backgrounded function would be a subshell.
ns_exec=(nsenter --net="/run/netns/$ns")

# wl0 (auth) - wl0s, eth0 with an address, and a link per station whose other end wlsim carries
# as the radio would; sets links to wlsim's --station arguments.
make_auth_world() {
  ip netns add "$ns"
  ip -n "$ns" link add wl0 type veth peer name wl0s
  ip -n "$ns" link add eth0 type veth peer name eth0s
  for i in lo wl0 wl0s eth0 eth0s; do ip -n "$ns" link set "$i" up; done
  ip -n "$ns" link set wl0 address 02:aa:00:00:00:01
  ip -n "$ns" addr add 10.77.0.1/24 dev eth0
  links=()
  for i in $(seq "$n"); do
    ip -n "$ns" link add "st$i" address "$(mac "$i")" type veth peer name "st${i}r"
    ip -n "$ns" link set "st$i" up
    ip -n "$ns" link set "st${i}r" up
    links+=(--station "st${i}r")
  done
}

# freeradius as the tests run it: Debian's configuration, users sta1… with passwords pw1…, the
# client 127.0.0.0/8 with secret $1. Waits until it is ready.
start_freeradius() {
  local raddb=$work/raddb
  mkdir -p "$work/log/radacct" "$work/run"
  cp -a /etc/freeradius/3.0 "$raddb"
  sed -i -e "s|^raddbdir = .*|raddbdir = $raddb|" -e "s|^logdir = .*|logdir = $work/log|" \
    -e "s|^run_dir = .*|run_dir = $work/run|" -e 's|^\s*user = freerad|#&|' -e 's|^\s*group = freerad|#&|' \
    "$raddb/radiusd.conf"
  printf 'client local { ipaddr = 127.0.0.0/8\n secret = %s\n}\n' "$1" > "$raddb/clients.conf"
  { for i in $(seq "$n"); do echo "sta$i Cleartext-Password := \"pw$i\""; done; cat "$raddb/mods-config/files/authorize"; } \
    > "$work/authorize" && mv "$work/authorize" "$raddb/mods-config/files/authorize"
  "${ns_exec[@]}" freeradius -f -l stdout -d "$raddb" > "$work/radius.log" 2>&1 & pids+=($!)
  for _ in $(seq 200); do grep -q 'Ready to process' "$work/radius.log" && break; sleep 0.05; done
}

# The PEAP/MSCHAPv2 network block of user sta$1.
peap_network() {
  printf 'network={\n key_mgmt=IEEE8021X\n eap=PEAP\n identity="sta%s"\n password="pw%s"\n' "$1" "$1"
  printf ' phase2="auth=MSCHAPV2"\n ca_cert="/etc/ssl/certs/ssl-cert-snakeoil.pem"\n}\n'
}

# auth with configuration $1, output to $2, /var bound to $work/var, the shim talking to wlsim;
# waits for wlsim's $3-th "fifo open" and sets daemon.
start_auth() {
  in_ns unshare -m sh -c 'mount --make-rprivate / && mount --bind "$1/var" /var &&
    LD_PRELOAD="$0/tools/wlsim/libwlsim_shim.so" WLSIM_SOCKET="$1/driver.sock" exec "$0/auth" wl0 eth0 auth "$2"' \
    "$build" "$work" "$1" > "$2"
  for _ in $(seq 100); do
    [ "$(grep -c 'fifo open' "$work/wlsim.log" 2> /dev/null)" -ge "${3:-1}" ] && break
    sleep 0.05
  done
  daemon=$(head -n1 "$work/var/run/auth-wl0.pid")
  pids+=("$daemon")
}
