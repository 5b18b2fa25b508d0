#!/usr/bin/env bash
# Boots a gateway tree (laid out by scripts/gateway-install.sh): quillon's init as process 1 of new
# PID, mount, UTS and network namespaces, chrooted into the tree, with the console on this
# terminal. "reboot" inside boots it again; "halt" and "poweroff" end it (exit status 0).
# With --vm, the same tree boots as a whole machine instead: Debian's kernel under qemu, the tree
# as its initial RAM disk, quillon's init as the machine's process 1, the console on the serial
# line (this terminal); the build's test machine pieces are needed (GATEWAY_BUILD, default build/).
# Usage: gateway-boot.sh [--vm] DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = --vm ]; then
  root=$(realpath "${2:?usage: gateway-boot.sh --vm DIR}")
  [ -x "$root/sbin/init" ] || { echo "gateway-boot: no gateway tree at $root" >&2; exit 1; }
  build=$(realpath "${GATEWAY_BUILD:-$here/../build}")
  for piece in tests/support/vm/vm_init tools/board/board; do
    [ -x "$build/$piece" ] || { echo "gateway-boot: no $build/$piece (build the tests first)" >&2; exit 1; }
  done
  work=$(mktemp -d "${TMPDIR:-/tmp}/gateway-vm.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  # The machine's process 1 mounts /proc, /sys and /dev (devtmpfs) and loads the bridge driver,
  # then hands over to the board, which makes br0 and becomes /sbin/init.
  status=0
  bash "$here/../tests/support/vm/vm-run.sh" --console --timeout "${GATEWAY_VM_TIMEOUT:-0}" --work "$work" \
    --init "$build/tests/support/vm/vm_init" --tree "$root" --file "$build/tools/board/board:/sbin/board" \
    --module bridge --exec /sbin/board || status=$?
  exit "$status"
fi

if [ "${1:-}" = --inside ]; then
  # Process 1 of the new namespaces until it becomes init: the kernel's part of a boot.
  tree=$2 console=$3 stage=$4
  # The gateway's root is a file system of its own (the tree under an overlay whose changes live in
  # memory): the shutdown's "umount -a -r" remounts the root read-only, which must never reach
  # the host's file system the tree sits on. The tree itself stays as installed.
  mount -t tmpfs -o mode=755 gateway-rw "$stage"
  mkdir "$stage/upper" "$stage/work" "$stage/root"
  mount -t overlay gateway -o "lowerdir=$tree,upperdir=$stage/upper,workdir=$stage/work" "$stage/root"
  root=$stage/root
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys" 2>/dev/null || true
  mount -t tmpfs -o mode=755,nosuid dev "$root/dev"
  for node in "null 666 1 3" "zero 666 1 5" "full 666 1 7" "random 666 1 8" "urandom 666 1 9" \
              "tty 666 5 0"; do
    set -- $node
    mknod -m "$2" "$root/dev/$1" c "$3" "$4"
  done
  mkdir "$root/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$root/dev/pts"
  ln -s pts/ptmx "$root/dev/ptmx"
  : > "$root/dev/tty5"   # init's log device: a file here, readable from the console
  env=(TERM="${TERM:-linux}")
  # The board's part (tools/board) makes the interfaces the board's drivers make, the LAN bridge
  # br0 (rcS gives it its address), and enters the root; without it, ip and chroot do.
  build=${GATEWAY_BUILD:-$here/../build}
  if [ -x "$build/tools/board/board" ]; then
    launch=("$build/tools/board/board" --chroot "$root")
  else
    ip link add br0 type bridge
    launch=("$(command -v chroot)" "$root")
  fi
  # Stand-ins for the board's wireless and ADSL drivers, when the build has them (tools/): the
  # wireless interface wlan0 and the wired eth0 with their station-side peers, the wireless
  # driver and control daemon (commands written to /dev/wlsim, its log in /dev/wlsim.log), and
  # the ADSL driver with a line in showtime (its log in /dev/adsl.log).
  if [ -x "$build/tools/wlsim/wlsim" ] && [ -f "$build/tools/wlsim/libwlsim_shim.so" ] &&
     [ -x "$build/tools/board/board" ]; then
    ip link add wlan0 type veth peer name wlan0s
    ip link add eth0 type veth peer name eth0s
    for link in wlan0 wlan0s eth0 eth0s; do ip link set "$link" up; done
    mkdir -p "$root/lib/wlsim"
    cp "$build/tools/wlsim/libwlsim_shim.so" "$root/lib/wlsim/"
    mkfifo -m 600 "$root/dev/wlsim"
    "$build/tools/wlsim/wlsim" --socket "$root/dev/wlsim.sock" --fifo "$root/var/auth-wlan0.fifo" \
      --log "$root/dev/wlsim.log" --ap-if wlan0 --capture wlan0s --capture eth0s \
      0<>"$root/dev/wlsim" >/dev/null 2>&1 &
    for _ in $(seq 100); do [ -S "$root/dev/wlsim.sock" ] && break; sleep 0.02; done
    env+=(LD_PRELOAD=/lib/wlsim/libwlsim_shim.so WLSIM_SOCKET=/dev/wlsim.sock)
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0   # the shim comes first
  fi
  if [ -x "$build/adsl-sim" ]; then
    printf '%s\n' 'link-status adsl0: up\n' 'state.text SHOWTIME' 'state.channel 2' 'state.rate-up 1023' \
      'state.rate-down 8191' 'details.mode 5' 'details.channel 2' 'details.line-status No Defect' \
      'details.training-status SHOWTIME' 'versions.version A2pB025c' 'versions.firmware 3.12.1' \
      'driver-version 1.0.4' > "$stage/adsl.state"
    "$build/adsl-sim" --socket "$root/dev/adsl.sock" --state "$stage/adsl.state" --log "$root/dev/adsl.log" \
      >/dev/null 2>&1 &
    for _ in $(seq 100); do [ -S "$root/dev/adsl.sock" ] && break; sleep 0.02; done
    env+=(LINECTL_ADSL_SIMULATOR=/dev/adsl.sock)
  fi
  for name in ASAN_OPTIONS UBSAN_OPTIONS; do   # the sanitizer build's settings
    [ -z "${!name:-}" ] || env+=("$name=${!name}")
  done
  if [ -n "$console" ]; then
    # This terminal, reached through what init inherits: a bind of the host's terminal node
    # would put the host's terminal file system under the shutdown's read-only remount.
    ln -s /proc/1/fd/0 "$root/dev/console"
    env+=(CONSOLE=/dev/console)
  else
    touch "$root/dev/console"
  fi
  exec env -i "${env[@]}" "${launch[@]}" /sbin/init
fi

root=$(realpath "${1:?usage: gateway-boot.sh DIR}")
[ -x "$root/sbin/init" ] || { echo "gateway-boot: no gateway tree at $root" >&2; exit 1; }
# Mount point of the gateway's own root, inside the boot's namespaces only.
stage=$(mktemp -d "${TMPDIR:-/tmp}/gateway-boot.XXXXXX")
trap 'rmdir "$stage"' EXIT
console=""
if tty -s; then
  console=$(tty)
fi
while :; do
  status=0
  # (bash's own note about the signal that ended init is not wanted on the console)
  { unshare --pid --fork --mount --uts --net --propagation private --kill-child \
      bash "$here/gateway-boot.sh" --inside "$root" "$console" "$stage" 2>&3 3>&- || status=$?; } 3>&2 2>/dev/null
  case $status in
    129) echo "gateway-boot: rebooting" >&2 ;;   # the reboot call ends process 1 with SIGHUP
    130) exit 0 ;;                               # halt and power-off end it with SIGINT
    *) echo "gateway-boot: init ended with status $status" >&2; exit "$status" ;;
  esac
done
