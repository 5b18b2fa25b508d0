#!/usr/bin/env bash
# Throughput of wget against GNU wget and curl: a download of 1 GiB from nginx over HTTP and over
# HTTPS, and an upload of 1 GiB with PUT to apache2, all on loopback inside a private network and
# mount namespace (the files live on a tmpfs there). Rounds alternate the programs; medians count;
# every transferred file is compared with the source.
#
#   bash bench/transfer.sh [BUILD_DIR] [ROUNDS] [MIB] [KINDS]  # defaults: build 5 1024 "http https put"
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
rounds=${2:-5}
mib=${3:-1024}
kinds=${4:-http https put}
if [ "${TRANSFER_BENCH_INSIDE:-}" != 1 ]; then
  [ "$(id -u)" = 0 ] || { echo "transfer.sh: needs root (namespaces)" >&2; exit 2; }
  for p in nginx apache2 wget curl openssl; do
    command -v "$p" >/dev/null || [ -x "/usr/sbin/$p" ] || { echo "transfer.sh: $p is needed" >&2; exit 2; }
  done
  exec env TRANSFER_BENCH_INSIDE=1 unshare -m -n --propagation private bash "$0" "$build" "$rounds" "$mib" "$kinds"
fi

ip link set lo up
d=$(mktemp -d /tmp/transfer-bench.XXXXXX)
mount -t tmpfs -o size=$((mib * 3 + 64))m tmpfs "$d"
pids=()
cleanup() { cd /; for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; umount "$d"; rmdir "$d"; }
trap cleanup EXIT
cd "$d"
mkdir -p www upload davlock nginx-tmp
chown www-data upload davlock
head -c $((mib << 20)) /dev/urandom > www/big
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $ec -keyout ca.key -out ca.pem -days 2 -subj /CN=bench-ca 2>/dev/null
openssl req $ec -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext 2>/dev/null

cat > nginx.conf <<CONF
worker_processes 1;
pid $d/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $d/nginx-tmp/body; proxy_temp_path $d/nginx-tmp/proxy;
  fastcgi_temp_path $d/nginx-tmp/fastcgi; uwsgi_temp_path $d/nginx-tmp/uwsgi; scgi_temp_path $d/nginx-tmp/scgi;
  server {
    listen 127.0.0.1:8081; listen 127.0.0.1:8444 ssl; server_name localhost;
    ssl_certificate $d/server.pem; ssl_certificate_key $d/server.key;
    root $d/www;
  }
}
CONF
modules=""
for m in mpm_event authz_core alias mime dav dav_fs; do
  modules+="LoadModule ${m}_module /usr/lib/apache2/modules/mod_${m}.so"$'\n'
done
cat > httpd.conf <<CONF
$modules
ServerRoot $d
PidFile $d/apache.pid
Mutex file:$d
DefaultRuntimeDir $d
ErrorLog $d/apache-error.log
TypesConfig $d/mime.types
User www-data
Group www-data
ServerName localhost
Listen 127.0.0.1:8080
LimitRequestBody 0
DAVLockDB $d/davlock/lock
Alias /upload $d/upload
<Directory $d/upload>
  Dav On
  Require all granted
</Directory>
CONF
: > mime.types
/usr/sbin/nginx -c "$d/nginx.conf" -e "$d/nginx-error.log" -g 'daemon off;' & pids+=($!)
/usr/sbin/apache2 -f "$d/httpd.conf" -DFOREGROUND & pids+=($!)
for port in 8080 8081 8444; do
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done
done
echo "localhost-check" > /dev/null

q="$build/quillon"
export SSL_CERT_FILE=$d/ca.pem
# Each program writes the same output file; the last run of each is compared with the source.
declare -A cmd=(
  [http_ours]="$q wget -g -r /big -l out -P 8081 127.0.0.1"
  [http_wget]="wget -q -O out http://127.0.0.1:8081/big"
  [http_curl]="curl -s -o out http://127.0.0.1:8081/big"
  [https_ours]="$q wget -g -a 1 -r /big -l out -P 8444 -A 127.0.0.1 localhost"
  [https_wget]="wget -q --ca-certificate=$d/ca.pem -O out https://localhost:8444/big"
  [https_curl]="curl -s --cacert $d/ca.pem -o out https://localhost:8444/big"
  [put_ours]="$q wget -s -l www/big -r /upload/big -P 8080 127.0.0.1"
  [put_wget]="wget -q -O /dev/null --method=PUT --body-file=www/big http://127.0.0.1:8080/upload/big"
  [put_curl]="curl -s -o /dev/null -T www/big http://127.0.0.1:8080/upload/big"
)
declare -A times=()
run_one() {
  local key=$1 start end
  rm -f out upload/big
  start=$(date +%s.%N)
  ${cmd[$key]} > /dev/null
  end=$(date +%s.%N)
  times[$key]+="$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') "
  local got=out
  [[ $key == put_* ]] && got=upload/big
  cmp -s "$got" www/big || { echo "transfer.sh: $key gave a different file" >&2; exit 1; }
}
for ((r = 1; r <= rounds; r++)); do
  for kind in $kinds; do
    for who in ours wget curl; do run_one "${kind}_$who"; done
  done
done
median() { tr ' ' '\n' | grep -v '^$' | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
printf '%d MiB, %d rounds, medians (MiB/s; ratio = ours / peer throughput)\n' "$mib" "$rounds"
for kind in $kinds; do
  t_ours=$(echo "${times[${kind}_ours]}" | median)
  line=$(printf '%-6s ours %7.0f MiB/s' "$kind" "$(awk -v m="$mib" -v t="$t_ours" 'BEGIN { print m / t }')")
  for who in wget curl; do
    t=$(echo "${times[${kind}_$who]}" | median)
    line+=$(printf '   %s %7.0f MiB/s (ratio %.2f)' "$who" "$(awk -v m="$mib" -v t="$t" 'BEGIN { print m / t }')" \
      "$(awk -v a="$t_ours" -v b="$t" 'BEGIN { print b / a }')")
  done
  echo "$line"
done
echo "every transferred file matched the source"
