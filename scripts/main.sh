#!/usr/bin/env bash
# The main job: installs the build dependencies, builds the three programs (when needed), lays out
# the gateway's root file system in gateway-root/ and boots it on this terminal. Inside, press
# Enter for a shell; "poweroff" ends the gateway, "reboot" boots it again.
# With --vm the same tree boots as a whole machine under qemu (Debian's kernel, serial console);
# that also installs the test dependencies (qemu, the kernel) and uses the test machine's pieces.
# Usage: main.sh [--vm]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=()
if [ "${1:-}" = --vm ]; then
  mode=(--vm)
  bash scripts/install-deps.sh test
else
  bash scripts/install-deps.sh build
fi
bash scripts/gateway-install.sh gateway-root build
exec bash scripts/gateway-boot.sh "${mode[@]}" gateway-root
