#!/usr/bin/env bash
# The main job: installs the build dependencies, builds the three programs (when needed), lays out
# the gateway's root file system in gateway-root/ and boots it on this terminal. Inside, press
# Enter for a shell; "poweroff" ends the gateway, "reboot" boots it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
bash scripts/gateway-install.sh gateway-root build
exec bash scripts/gateway-boot.sh gateway-root
