#!/usr/bin/env bash
# Builds the libraries quillon links statically (libbz2, mbed TLS) for the gateway's CPU, 32-bit
# big-endian MIPS, from Debian's own source packages: Debian has no big-endian MIPS port to install
# them from. The result is a prefix with include/ and lib/, built once and kept (a stamp records
# the versions); later calls only print it.
#
#   cross-mips-libs.sh PREFIX        prints PREFIX when the libraries are there
#
# Needs g++-mips-linux-gnu and dpkg-dev, and a deb-src entry for the archive the machine already
# uses (added under /etc/apt/sources.list.d when missing).
set -euo pipefail
prefix=$(realpath -m "$1")
packages=(bzip2 mbedtls)
stamp=$prefix/.built
if [ -f "$stamp" ] && [ -f "$prefix/lib/libbz2.a" ] && [ -f "$prefix/lib/libmbedtls.a" ]; then
  echo "$prefix"
  exit 0
fi
for tool in mips-linux-gnu-gcc mips-linux-gnu-ar dpkg-source; do
  command -v "$tool" > /dev/null || { echo "cross-mips-libs: $tool is not installed" >&2; exit 77; }
done

if ! apt-get source --print-uris bzip2 > /dev/null 2>&1; then
  # The machine's own archive, for sources: the first deb822 entry's URI, else Debian's.
  uri=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
  uri=${uri:-http://deb.debian.org/debian}
  cat > /etc/apt/sources.list.d/gateway-cross-src.sources <<SOURCES
Types: deb-src
URIs: $uri
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt-get update -q > /dev/null
fi

work=$prefix/src
rm -rf "$work"
mkdir -p "$work" "$prefix/lib" "$prefix/include"
# Without the archive (no network) there is nothing to build from: 77, as a skipped test says.
(cd "$work" && apt-get source -q "${packages[@]}" > apt-source.log 2>&1) ||
  { cat "$work/apt-source.log" >&2; echo "cross-mips-libs: Debian's sources could not be fetched" >&2; exit 77; }

jobs=$(nproc)
bz=$(find "$work" -maxdepth 1 -type d -name 'bzip2-*' | head -n1)
make -C "$bz" -s libbz2.a CC=mips-linux-gnu-gcc AR=mips-linux-gnu-ar RANLIB=mips-linux-gnu-ranlib \
  CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" > "$work/bzip2.log" 2>&1 || { tail -n 30 "$work/bzip2.log" >&2; exit 1; }
cp "$bz/libbz2.a" "$prefix/lib/"
cp "$bz/bzlib.h" "$prefix/include/"

tls=$(find "$work" -maxdepth 1 -type d -name 'mbedtls-*' | head -n1)
make -C "$tls" -s -j"$jobs" lib CC=mips-linux-gnu-gcc AR=mips-linux-gnu-ar CFLAGS="-O2" \
  > "$work/mbedtls.log" 2>&1 || { tail -n 30 "$work/mbedtls.log" >&2; exit 1; }
cp "$tls"/library/libmbedtls.a "$tls"/library/libmbedx509.a "$tls"/library/libmbedcrypto.a "$prefix/lib/"
cp -r "$tls/include/mbedtls" "$tls/include/psa" "$prefix/include/"

basename -a "$bz" "$tls" > "$stamp"
echo "$prefix"
