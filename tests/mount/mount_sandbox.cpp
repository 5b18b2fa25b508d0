/*
 * Runs a bash script as one end-to-end case in a mount namespace of its own and hands back what it
 * printed. run_script puts the shell prelude in front of the case's script and starts both through
 * unshare, with the work directory and the program under test as arguments. The prelude has to
 * come first, because it makes the mounts and sets the exit trap that the case relies on.
 * run_script does not call available, so that check is left to the caller.
 */
#include "mount_sandbox.h"

#include <cstdlib>
#include <unistd.h>

#include "run.h"

using namespace testing_support;

namespace mount_sandbox {

namespace {

// Mounts vanish with the namespace, but loop devices belong to the whole system, so the exit trap
// must detach them. The loop helper records each one in loops, which also lets names print it as
// L1, L2 and so on.
const char *const prelude = R"SH(
set -u
W=$1 Q=$2
mount -t tmpfs -o mode=755 work "$W" || { echo "sandbox failed: tmpfs"; exit 99; }
mkdir "$W/.etc-upper" "$W/.etc-work"
mount -t overlay etc -o "lowerdir=/etc,upperdir=$W/.etc-upper,workdir=$W/.etc-work" /etc ||
  { echo "sandbox failed: overlay"; exit 99; }
loops=()
cleanup() {
  cd /
  # Only a device still backed by a file of ours: one the script detached may serve someone else now.
  for l in "${loops[@]}"; do
    case $(losetup -nO BACK-FILE "$l" 2>/dev/null) in "$W"/*) losetup -d "$l" 2>/dev/null ;; esac
  done
}
trap cleanup EXIT
cd "$W"
names() {
  local s="s|$W|W|g" i=0
  for l in "${loops[@]}"; do i=$((i + 1)); s="$s; s|$l\\b|L$i|g"; done
  sed -e "$s" "$@"
}
capture() {
  "$@" >"$W/.out" 2>"$W/.err"
  local status=$?
  names "$W/.out"
  names -e 's/^/err: /' "$W/.err"
  echo "status $status"
}
run() { capture "$Q" "$@"; }
nobody() { capture setpriv --reuid=65534 --regid=65534 --clear-groups "$Q" "$@"; }
inroot() { capture chroot "$W/r" /bin/quillon "$@"; }
image() { truncate -s 4M "$1" && mkfs.ext2 -q -F "$1" >/dev/null 2>&1; }
loop() {
  local l
  l=$(losetup -f --show "$@") || { echo "sandbox failed: losetup"; exit 99; }
  loops+=("$l")
  eval "L${#loops[@]}=$l"
}
state() {
  local d
  for d; do
    awk -v d="$W${d#W}" '{ gsub(/\\040/, " ", $2); gsub(/\\011/, "\t", $2) } $2 == d { split($4, o, ","); found = $3 " " o[1] }
                   END { print (found == "" ? "-" : found) }' /proc/self/mounts |
      { read -r s; echo "$d $s"; } | names
  done
}
propagation() {
  awk -v d="$W${1#W}" '$5 == d { p = "private"
      for (i = 7; $i != "-"; i++) { if ($i ~ /^shared:/) p = "shared"; if ($i ~ /^master:/) p = "slave"; if ($i == "unbindable") p = "unbindable" } }
    END { print p }' /proc/self/mountinfo
}
etc() { printf '%s' "$2" > "/etc/$1"; }
)SH";

}  // namespace

bool available()
{
    return can_unshare() && access("/sbin/mkfs.ext2", X_OK) == 0 && access("/sbin/losetup", X_OK) == 0;
}

std::string run_script(const std::string &script, bool pid_namespace)
{
    TempDir dir;
    std::vector<std::string> argv = {"unshare", "--mount", "--propagation", "private"};
    // A new PID namespace holds only the children of unshare, so --fork is needed for bash to run
    // inside it.
    if (pid_namespace) {
        for (const char *extra : {"--pid", "--fork", "--mount-proc"})
            argv.push_back(extra);
    }
    for (const char *rest : {"bash", "-c"})
        argv.push_back(rest);
    // After bash -c, the first word behind the script becomes $0. "sandbox" fills that place, so
    // the work directory arrives as $1 and the program as $2.
    argv.push_back(std::string(prelude) + script);
    argv.push_back("sandbox");
    argv.push_back(dir.path());
    argv.push_back(build_path("quillon"));
    RunOptions options;
    options.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/", "LANG=C"};
    // Copied only when set, since getenv gives null otherwise and a string cannot be built from
    // null.
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *value = getenv(name))
            options.env.push_back(std::string(name) + "=" + value);
    options.timeout_ms = 60000;
    RunResult result = run_program("/usr/bin/unshare", argv, options);
    // Error text follows all of the standard output, whatever order the script wrote them in.
    return result.out + result.err;
}

}  // namespace mount_sandbox
