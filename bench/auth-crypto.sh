#!/usr/bin/env bash
# auth's cryptography against OpenSSL's libcrypto on this machine: builds bench/auth_crypto_bench.cpp
# (Google Benchmark) with the daemon's crypto sources, runs it with libcrypto's generic code
# (OPENSSL_ia32cap=0) and with its accelerated code, and prints time ratios ours / libcrypto
# (below 1: ours is faster). usage: bench/auth-crypto.sh [WORK_DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work"
g++ -std=c++20 -O2 -DNDEBUG -I"$src" -o "$work/auth_crypto_bench" "$src/bench/auth_crypto_bench.cpp" \
  "$src"/auth/crypto/*.cpp -lbenchmark -lcrypto -lpthread
run() {  # NAME ENV...
  local name=$1; shift
  env "$@" "$work/auth_crypto_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_min_time=0.2 --benchmark_format=json > "$work/$name.json" 2> /dev/null
}
run generic OPENSSL_ia32cap=0
run accelerated
/usr/bin/python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
def medians(name):
    rows = json.load(open(f"{work}/{name}.json"))["benchmarks"]
    return {r["run_name"]: r["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[r["time_unit"]]
            for r in rows if r.get("aggregate_name") == "median"}
gen, acc = medians("generic"), medians("accelerated")
print(f"{'benchmark':28} {'ours':>12} {'libcrypto generic':>18} {'ratio':>6} {'libcrypto accel':>16} {'ratio':>6}")
for name, t in gen.items():
    if not name.startswith("ours_"):
        continue
    other = "libcrypto_" + name[len("ours_"):]
    ours = (t + acc[name]) / 2
    g, a = gen[other], acc[other]
    print(f"{name[5:]:28} {ours/1e3:10.2f}us {g/1e3:16.2f}us {ours/g:6.2f} {a/1e3:14.2f}us {ours/a:6.2f}")
PY
