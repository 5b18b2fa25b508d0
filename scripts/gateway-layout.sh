#!/usr/bin/env bash
# Completes a gateway root file system after the install rules copied the programs and /etc:
# folders, device nodes, the shared libraries of programs that are not static (the sanitizer
# build), and quillon's applet links made by its own --install, run chrooted into the tree.
# Usage: gateway-layout.sh DIR   (run as root, normally from `cmake --install`)
set -euo pipefail
root=$(realpath "${1:?usage: gateway-layout.sh DIR}")
case "$root" in
  / | /usr | /usr/local) echo "gateway-layout: $root is a system folder" >&2; exit 1 ;;
esac
[ -x "$root/bin/quillon" ] || { echo "gateway-layout: no $root/bin/quillon" >&2; exit 1; }

mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,dev/pts,proc,sys,var/run,var/log,var/dns,root,mnt,tmp}
chmod 1777 "$root/tmp"
chmod 700 "$root/root"

# Device nodes for a plain chroot; the boot gives /dev a fresh set of its own.
make_node() {   # name mode type major minor
  [ -e "$root/dev/$1" ] || mknod -m "$2" "$root/dev/$1" "$3" "$4" "$5"
}
make_node null 666 c 1 3
make_node zero 666 c 1 5
make_node full 666 c 1 7
make_node random 666 c 1 8
make_node urandom 666 c 1 9
make_node tty 666 c 5 0
make_node console 600 c 5 1

# Libraries of dynamically linked programs, at the same paths as on this machine.
for program in "$root/bin/quillon" "$root/usr/sbin/auth" "$root/usr/sbin/linectl"; do
  [ -e "$program" ] || continue
  { ldd "$program" 2>/dev/null || true; } | { grep -o '/[^ ]*' || true; } | while read -r lib; do
    [ -e "$root$lib" ] || { mkdir -p "$root$(dirname "$lib")"; cp -L "$lib" "$root$lib"; }
  done
done

# /proc/self/exe must name /bin/quillon inside the tree, so the links are made from there.
unshare --mount --pid --fork --mount-proc="$root/proc" chroot "$root" /bin/quillon --install
