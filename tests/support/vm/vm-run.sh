#!/usr/bin/env bash
# Boots Debian's kernel under qemu (software emulation) with an initramfs made here, runs a test
# script inside as root on a real kernel, and passes back its output and exit status.
#
# usage: vm-run.sh --work DIR --init VM_INIT [options] [--script FILE]
#   --work DIR          scratch directory of this run (root/, init.cpio, console.log are left there)
#   --init PATH         the guest's process 1: the vm_init program built with the tests
#   --file SRC[:DEST]   put SRC into the guest at DEST (default /bin/NAME); a dynamically linked
#                       program brings the libraries it needs
#   --link DEST:TARGET  a symbolic link DEST -> TARGET in the guest
#   --tree DIR          copy the whole tree DIR into the guest's root
#   --module NAME       load the kernel module NAME, after its dependencies (8021q, dummy, ...)
#   --exec PATH         hand process 1 over to PATH after the modules are loaded (a gateway's own
#                       init); the guest ends the machine with "vm-exit STATUS" (installed as
#                       /sbin/vm-exit)
#   --script FILE       the test script, run as /vm/run (give its interpreter with --file)
#   --timeout SECONDS   bound of the whole boot (default 60)
#   --memory MB         guest memory (default 256)
#   --console           an interactive machine: its console (first serial port) on this terminal,
#                       also logged to DIR/console.log; a reboot boots it again, a power-off or
#                       halt ends it with status 0 (Ctrl-A X leaves qemu); --timeout 0: no bound
# The script's standard output and error come out on this script's standard output and error,
# byte for byte (the guest's second and third serial ports); kernel and console messages go to
# DIR/console.log. Exit status: the script's (or vm-exit's) status; 124 when the time ran out;
# 125 when the guest ended without a status (a panic: the console log is shown); 77 (skipped)
# when qemu-system-x86_64 or a Debian kernel is missing.
set -euo pipefail

work="" init="" exec_path="" script="" timeout_s=60 memory=256 console=""
files=() links=() trees=() modules=()
while [ $# -gt 0 ]; do
  case $1 in
    --work) work=$2; shift 2 ;;
    --init) init=$2; shift 2 ;;
    --file) files+=("$2"); shift 2 ;;
    --link) links+=("$2"); shift 2 ;;
    --tree) trees+=("$2"); shift 2 ;;
    --module) modules+=("$2"); shift 2 ;;
    --exec) exec_path=$2; shift 2 ;;
    --script) script=$2; shift 2 ;;
    --timeout) timeout_s=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --console) console=1; shift ;;
    *) echo "vm-run: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
[ -n "$work" ] && [ -n "$init" ] || { echo "vm-run: --work and --init are required" >&2; exit 2; }

qemu=$(command -v qemu-system-x86_64 || true)
kernel=${VM_KERNEL:-$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n1 || true)}
if [ -z "$qemu" ] || [ -z "$kernel" ] || [ ! -r "$kernel" ]; then
  echo "vm-run: qemu-system-x86_64 or a kernel in /boot missing: skipped" >&2
  exit 77
fi
release=${kernel##*/vmlinuz-}
moddir=/lib/modules/$release

# The stock kernel's payload is XZ; booting it unpacked (through its PVH entry) saves seconds of
# emulated decompression. Unpacked once per kernel into a cache shared by all runs.
cache=${VM_CACHE_DIR:-${TMPDIR:-/tmp}/gateway-vm-cache-$(id -u)}
mkdir -p "$cache"
boot_image=$kernel
unpacked=$cache/vmlinux-$release
python=$(command -v /usr/bin/python3 || command -v python3 || true)
if [ ! -s "$unpacked" ] && [ -n "$python" ]; then
  tmp=$(mktemp "$cache/vmlinux.XXXXXX")
  if "$python" - "$kernel" "$tmp" <<'PY' 2>/dev/null; then
import lzma, sys
data = open(sys.argv[1], 'rb').read()
start = data.find(b'\xfd7zXZ\x00')
if start < 0:
    sys.exit(1)
out = lzma.LZMADecompressor().decompress(data[start:])
if out[:4] != b'\x7fELF':
    sys.exit(1)
open(sys.argv[2], 'wb').write(out)
PY
    mv -f "$tmp" "$unpacked"
  else
    rm -f "$tmp"
  fi
fi
[ -s "$unpacked" ] && boot_image=$unpacked

rm -rf "$work/root"
mkdir -p "$work/root"/{bin,sbin,vm,proc,sys,dev,tmp,etc,lib/modules}
root=$work/root

# Copies one host file to a guest path, with its shared libraries when it is linked dynamically.
place() {
  local src=$1 dest=$2
  mkdir -p "$root$(dirname "$dest")"
  cp -L "$src" "$root$dest"
  if [ -x "$src" ] && ldd "$src" >/dev/null 2>&1; then
    ldd "$src" | grep -oE '/[^ ]+' | while read -r lib; do
      if [ -f "$lib" ] && [ ! -e "$root$lib" ]; then
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
      fi
    done
  fi
}

place "$init" /init
ln -s ../init "$root/sbin/vm-exit"
for spec in "${files[@]+"${files[@]}"}"; do
  src=${spec%%:*}
  dest=${spec#*:}
  [ "$dest" != "$spec" ] || dest=/bin/$(basename "$src")
  place "$src" "$dest"
done
for tree in "${trees[@]+"${trees[@]}"}"; do
  cp -a "$tree"/. "$root"/
done
for spec in "${links[@]+"${links[@]}"}"; do
  mkdir -p "$root$(dirname "${spec%%:*}")"
  ln -sfn "${spec#*:}" "$root${spec%%:*}"
done

# Modules with their dependencies from modules.dep, dependencies first, each once.
declare -A loaded=()
: > "$root/vm/modules"
add_module() {
  local rel=$1 line deps dep i
  [ -z "${loaded[$rel]:-}" ] || return 0
  loaded[$rel]=1
  line=$(grep -E "^$rel:" "$moddir/modules.dep" || true)
  deps=(${line#*:})
  for ((i = ${#deps[@]} - 1; i >= 0; i--)); do
    add_module "${deps[i]}"
  done
  mkdir -p "$root/lib/modules/$(dirname "$rel")"
  case $rel in
    *.xz) xz -dc "$moddir/$rel" > "$root/lib/modules/${rel%.xz}" ;;
    *.zst) zstd -qdc "$moddir/$rel" > "$root/lib/modules/${rel%.zst}" ;;
    *) cp "$moddir/$rel" "$root/lib/modules/$rel" ;;
  esac
  rel=${rel%.xz}
  echo "/lib/modules/${rel%.zst}" >> "$root/vm/modules"
}
for name in "${modules[@]+"${modules[@]}"}"; do
  rel=$(grep -oE "^[^:]*/$name\.ko(\.xz|\.zst)?:" "$moddir/modules.dep" | head -n1 | tr -d :)
  if [ -z "$rel" ]; then
    echo "vm-run: kernel $release has no module $name: skipped" >&2
    exit 77
  fi
  add_module "$rel"
done

[ -z "$exec_path" ] || echo "$exec_path" > "$root/vm/exec"
if [ -n "$script" ]; then
  cp "$script" "$root/vm/run"
  chmod 755 "$root/vm/run"
fi

(cd "$root" && find . -print0 | cpio --null -o -H newc --owner=0:0 --quiet) > "$work/init.cpio"

if [ -n "$console" ]; then
  : > "$work/console.log"
  status=0
  exec 3<&0
  timeout --foreground -k 5 "$timeout_s" "$qemu" -accel tcg -m "$memory" -smp 1 -display none -nic none \
    -nodefaults -chardev "stdio,id=console,mux=on,signal=off,logfile=$work/console.log" \
    -serial chardev:console -mon chardev=console,mode=readline \
    -kernel "$boot_image" -initrd "$work/init.cpio" -append "console=ttyS0 quiet panic=-1" <&3 &
  machine=$!
  # qemu itself ends only on a power-off: a halt is seen by the kernel's last line.
  while kill -0 "$machine" 2>/dev/null; do
    if grep -q 'reboot: System halted' "$work/console.log"; then
      kill -TERM "$machine" 2>/dev/null || true
      break
    fi
    sleep 0.2
  done
  wait "$machine" || status=$?
  case $status in
    0 | 143) exit 0 ;;
    124 | 137) echo "vm-run: the machine did not end within ${timeout_s}s" >&2; exit 124 ;;
    *) exit "$status" ;;
  esac
fi

: > "$work/out" ; : > "$work/err"
status=0
timeout -k 5 "$timeout_s" "$qemu" -accel tcg -m "$memory" -smp 1 -display none -no-reboot \
  -nic none -monitor none -nodefaults \
  -serial "file:$work/console.log" -serial "file:$work/out" -serial "file:$work/err" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -kernel "$boot_image" -initrd "$work/init.cpio" \
  -append "console=ttyS0 quiet panic=-1 8250.nr_uarts=4" </dev/null >/dev/null 2>"$work/qemu.err" || status=$?

cat "$work/out"
cat "$work/err" >&2
if [ "$status" = 124 ] || [ "$status" = 137 ]; then
  echo "vm-run: the guest did not end within ${timeout_s}s; console:" >&2
  tr -d '\r' < "$work/console.log" | tail -n 40 >&2
  exit 124
fi
if [ $((status & 1)) = 1 ]; then
  exit $((status >> 1))
fi
echo "vm-run: the guest ended without a status (qemu $status); console:" >&2
cat "$work/qemu.err" >&2
tr -d '\r' < "$work/console.log" | tail -n 40 >&2
exit 125
