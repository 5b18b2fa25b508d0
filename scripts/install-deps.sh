#!/usr/bin/env bash
# Installs Debian packages listed in scripts/deps/: "build" installs build.txt only, "test" every list.
set -euo pipefail
cd "$(dirname "$0")/deps"
case "${1:-build}" in
  build) lists=(build.txt) ;;
  test) lists=(*.txt) ;;
  *) echo "usage: $0 build|test" >&2; exit 2 ;;
esac
mapfile -t wanted < <(cat "${lists[@]}" | sed -e 's/#.*//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
