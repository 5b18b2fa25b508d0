#!/usr/bin/env bash
# Runs a command the way linectl runs on the gateway, without touching this host's /var, /dev or
# /proc: in a private mount namespace with a tmpfs over /var, a /dev of its own (null, zero, the
# random devices, and with --adsl-device an adsl0 that refuses every request) and a /proc of its
# own, whose entries are the real ones except the files placed in ROOT/proc (dslLinkStatus,
# uptime). The command runs in ROOT/work.
#
#   sandbox.sh ROOT [--adsl-device] -- COMMAND [ARGS...]
set -euo pipefail
if [ -z "${LINECTL_SANDBOX_INSIDE:-}" ]; then
  LINECTL_SANDBOX_INSIDE=1 exec unshare -m --propagation private -- "$0" "$@"
fi
unset LINECTL_SANDBOX_INSIDE
root=$1; shift
adsl_device=
if [ "${1:-}" = --adsl-device ]; then adsl_device=1; shift; fi
[ "${1:-}" = -- ] && shift

mount -t tmpfs -o mode=0755 sandbox-var /var

mount -t tmpfs -o mode=0755 sandbox-dev /dev
mknod -m 666 /dev/null c 1 3
mknod -m 666 /dev/zero c 1 5
mknod -m 666 /dev/full c 1 7
mknod -m 666 /dev/random c 1 8
mknod -m 666 /dev/urandom c 1 9
if [ -n "$adsl_device" ]; then mknod -m 644 /dev/adsl0 c 1 3; fi

# /proc: links to the real entries (self resolves to the reader, as usual), then the test's files.
mkdir -p "$root/realproc" "$root/ownproc"
mount --rbind /proc "$root/realproc"
mount -t tmpfs -o mode=0755 sandbox-proc "$root/ownproc"
ln -s "$root"/realproc/[!0-9]* "$root/ownproc/"
for f in "$root"/proc/*; do
  [ -e "$f" ] || continue
  rm -f "$root/ownproc/${f##*/}"
  cp "$f" "$root/ownproc/"
done
mount --bind "$root/ownproc" /proc

cd "$root/work"
exec "$@"
