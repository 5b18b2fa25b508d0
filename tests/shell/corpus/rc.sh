#!/bin/sh
# A start-up script of the kind the gateway runs: mounts, network, services, a small
# option parser, logging helpers and a status report.

PATH=/sbin:/usr/sbin:/bin:/usr/bin
export PATH
LOG=${LOG:-/var/log/rc.log}
VERBOSE=0
: ${RC_CONF:=/etc/rc.conf}

log() {
	[ "$VERBOSE" -eq 1 ] && echo "rc: $*" >&2
	echo "$(date +%s) $*" >>"$LOG" 2>/dev/null || :
}

die() { log "fatal: $*"; exit 1; }

usage() {
	cat <<USAGE
Usage: ${0##*/} [-v] [-c conf] start|stop|restart|status
  -v       verbose
  -c FILE  configuration (default $RC_CONF)
USAGE
}

while [ $# -gt 0 ]; do
	case $1 in
	-v) VERBOSE=1 ;;
	-c) shift; RC_CONF=$1 ;;
	-c*) RC_CONF=${1#-c} ;;
	--) shift; break ;;
	-*) usage >&2; exit 2 ;;
	*) break ;;
	esac
	shift
done

[ -r "$RC_CONF" ] && . "$RC_CONF"

mount_all() {
	for fs in proc:/proc sysfs:/sys tmpfs:/var tmpfs:/tmp; do
		type=${fs%%:*}
		dir=${fs#*:}
		if ! grep -q " $dir " /proc/mounts 2>/dev/null; then
			mkdir -p "$dir" && mount -t "$type" "$type" "$dir" || log "cannot mount $dir"
		fi
	done
	mkdir -p /var/run /var/log /var/dns
}

start_network() {
	ifconfig lo 127.0.0.1 up
	n=0
	for ifc in ${INTERFACES:-eth0 eth1}; do
		n=$((n + 1))
		addr=$(eval echo "\${ADDR_$ifc:-192.168.$n.1}")
		ifconfig "$ifc" "$addr" netmask 255.255.255.0 up ||
			{ log "interface $ifc failed"; continue; }
		[ -n "$GATEWAY" ] && [ $n -eq 1 ] && route add default gw "$GATEWAY"
	done
	echo 1 >/proc/sys/net/ipv4/ip_forward
}

start_services() {
	for svc in /etc/init.d/S[0-9][0-9]*; do
		[ -x "$svc" ] || continue
		case "$svc" in
		*.sh) ( . "$svc" start ) ;;
		*) "$svc" start </dev/null >>"$LOG" 2>&1 & ;;
		esac
	done
	wait
}

status() {
	up=$(cut -d' ' -f1 /proc/uptime 2>/dev/null)
	printf 'uptime %s s, load %s\n' "${up%.*}" "`cut -d' ' -f1-3 /proc/loadavg`"
	count=0
	while read -r name rest; do
		count=$((count + 1))
	done <<-EOT
		$(ps | tail -n +2)
	EOT
	echo "$count processes"
	until [ $count -le 0 ]; do count=$((count - 10)); done
}

trap 'log "interrupted"; exit 130' INT TERM

case ${1:-start} in
start)
	log "starting"
	mount_all
	start_network
	start_services
	;;
stop)
	killall -TERM auth 2>/dev/null
	sleep 1
	umount -a -r
	;;
restart)
	"$0" stop && exec "$0" start
	;;
status)
	status | tee -a "$LOG"
	;;
*)
	usage >&2
	exit 2
	;;
esac
exit 0
