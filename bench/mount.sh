#!/usr/bin/env bash
# Two measurements of the mount subsystem and the gateway's start-up:
#  1. `mount -a` over an fstab of 50 tmpfs entries, quillon against util-linux's mount, rounds
#     interleaved inside one private mount namespace (the fstab bound over /etc/fstab there
#     only); each round starts from nothing mounted and both must leave the same 50 mounts.
#  2. Boot time to the console prompt ("Please press Enter to activate this console."), from the
#     start of scripts/gateway-boot.sh, in the namespace boot and in the machine boot (--vm).
# Prints medians. Run as root.
#
#   bash bench/mount.sh [BUILD_DIR] [ROUNDS] [BOOTS]      # defaults: build 31 5
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-31}
boots=${3:-5}
[ "$(id -u)" = 0 ] || { echo "mount.sh: run as root" >&2; exit 2; }
command -v /usr/bin/python3 >/dev/null || { echo "mount.sh: /usr/bin/python3 is needed" >&2; exit 2; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- 1. mount -a -------------------------------------------------------------------------------
unshare --mount --propagation private bash -s "$build/quillon" "$tmp" "$rounds" <<'INNER'
set -euo pipefail
quillon=$1 tmp=$2 rounds=$3
w=$tmp/mnt
mkdir -p "$w"
mount -t tmpfs work "$w"
for i in $(seq -w 1 50); do
  mkdir "$w/m$i"
  echo "t$i $w/m$i tmpfs mode=0755,size=1m,nosuid 0 0"
done > "$tmp/fstab"
touch "$tmp/fstab.target"
[ -e /etc/fstab ] || { echo "mount.sh: no /etc/fstab to bind over" >&2; exit 2; }
mount --bind "$tmp/fstab" /etc/fstab
now() { date +%s%N; }
state() { grep -F " $w/m" /proc/self/mounts | sort; }
unmount_all() { for d in "$w"/m*; do umount "$d"; done; }
declare -a ours=() theirs=()
for ((r = 0; r < rounds; r++)); do
  for who in ours theirs; do
    if [ $who = ours ]; then
      t0=$(now); "$quillon" mount -a; t1=$(now)
      ours+=($(( (t1 - t0) / 1000 )))
    else
      t0=$(now); /bin/mount -a; t1=$(now)
      theirs+=($(( (t1 - t0) / 1000 )))
    fi
    state > "$tmp/state.$who"
    unmount_all
  done
  cmp -s "$tmp/state.ours" "$tmp/state.theirs" || { echo "mount.sh: the two left different mounts" >&2;
    diff "$tmp/state.ours" "$tmp/state.theirs" >&2; exit 1; }
done
[ "$(wc -l < "$tmp/state.ours")" = 50 ] || { echo "mount.sh: not 50 mounts" >&2; exit 1; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
m_ours=$(median "${ours[@]}") m_theirs=$(median "${theirs[@]}")
printf 'mount -a, 50 tmpfs entries (%d rounds, same 50 mounts each): quillon %d us, util-linux %d us, ratio %s\n' \
  "$rounds" "$m_ours" "$m_theirs" "$(awk -v a="$m_ours" -v b="$m_theirs" 'BEGIN { printf "%.2f", a / b }')"
INNER

# --- 2. boot time to the console prompt ---------------------------------------------------------
root=$tmp/root
cmake --install "$build" --prefix "$root" --component gateway >/dev/null
boot_times() {   # mode... : one line of times in ms
  GATEWAY_BUILD=$build TMPDIR=$tmp /usr/bin/python3 - "$boots" "$@" <<'PY'
import os, pty, sys, time, select, signal
boots = int(sys.argv[1]); cmd = ["bash", "scripts/gateway-boot.sh"] + sys.argv[2:]
prompt = b"Please press Enter to activate this console. "
times = []
for _ in range(boots):
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(cmd[0], cmd)
    out = b""
    while prompt not in out:
        r, _, _ = select.select([fd], [], [], 300)
        if not r:
            break
        try:
            out += os.read(fd, 4096)
        except OSError:
            break
    times.append((time.monotonic() - start) * 1000)
    os.write(fd, b"\n")
    time.sleep(0.5)
    os.write(fd, b"poweroff\n")
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        r, _, _ = select.select([fd], [], [], 1)
        if r:
            try: os.read(fd, 4096)
            except OSError: pass
    else:
        os.killpg(pid, signal.SIGKILL); os.waitpid(pid, 0)
    os.close(fd)
times.sort()
print("median %d ms (of %d: %s)" % (times[len(times) // 2], boots, " ".join("%d" % t for t in times)))
PY
}
printf 'boot to the console prompt, namespace boot: %s\n' "$(boot_times "$root")"
if command -v qemu-system-x86_64 >/dev/null && ls /boot/vmlinuz-* >/dev/null 2>&1; then
  printf 'boot to the console prompt, machine boot (--vm): %s\n' "$(boot_times --vm "$root")"
else
  echo "boot to the console prompt, machine boot: skipped (no qemu or kernel)"
fi
