#!/usr/bin/env bash
# Builds the libFuzzer targets of the transfer clients' parsers of server input with clang and runs
# each briefly.
# usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [SECONDS]; exits 77 (skipped) without clang.
set -euo pipefail
src=$1 work=$2 seconds=${3:-5}
. "$src/tests/support/fuzz.sh"
need_libfuzzer
mkdir -p "$work"
cd "$work"
flags=(-std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -I"$src")
# The parsers and the challenge answers (with the TLS layer's MD5), instrumented for coverage.
for f in http_parse ftp_reply http_auth tls; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src/net/transfer/$f.cpp" -o "$f.o" &
done
"$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$src/runtime/line_source.cpp" -o line_source.o &
wait
libs=(-lmbedtls -lmbedx509 -lmbedcrypto)
status=0
seed() { printf '%b' "$2" > "$corpus/$1"; }
for target in http_reply_fuzz challenge_fuzz ftp_reply_fuzz; do
  case $target in
    http_reply_fuzz) objects=(http_parse.o) ;;
    challenge_fuzz) objects=(http_auth.o http_parse.o tls.o) ;;
    ftp_reply_fuzz) objects=(ftp_reply.o line_source.o) ;;
  esac
  "$cxx" "${flags[@]}" -fsanitize=fuzzer -o "$target" "$src/tests/net/transfer/fuzz/$target.cpp" \
    "${objects[@]}" "${libs[@]}"
  corpus="$work/corpus-$target"
  rm -rf "$corpus"; mkdir -p "$corpus"
  case $target in
    http_reply_fuzz)
      seed status 'HTTP/1.1 200 OK\r\n'; seed header 'Content-Length: 12\r\n'
      seed chunk '1a;x=y\r\n'; seed url 'http://u:p@[::1]:8080/a?b#c' ;;
    challenge_fuzz)
      seed digest 'realm="r", nonce="n", qop="auth,auth-int", algorithm=MD5-sess, opaque="o"'
      seed basic 'realm="x"' ;;
    ftp_reply_fuzz)
      seed pasv '227 Entering Passive Mode (127,0,0,1,117,48).'; seed epsv '229 (|||30001|)'
      seed size '213 1000' ;;
  esac
  run_fuzzer "$target" "$corpus" 1024 "$seconds" || status=1
done
exit $status
