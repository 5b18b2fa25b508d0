#!/bin/bash
# Parse-only benchmark of the shell: a generated script of about 20,000 lines with every
# construct (bench/sh_corpus.sh) is checked with `sh -n` and with `bash -n`; the best of
# several rounds of CPU time (user + system) and the peak resident memory of each are
# printed, with our figure as a ratio of bash's (target: at most 0.5 for both).
#
# Usage: bench/sh_parse.sh [build-dir] [lines] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
lines=${2:-20000}
rounds=${3:-7}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# quillon runs as sh through a link of that name, as on the gateway.
ln -s "$build/quillon" "$work/sh"
bash "$here/sh_corpus.sh" "$lines" >"$work/script.sh"
bash -n "$work/script.sh"   # the corpus must be valid shell for the comparison to mean anything

# Prints "cpu_ms peak_kib" of the best round of a command run on a file: CPU time from perf's
# task clock (or /usr/bin/time without perf), peak memory from /usr/bin/time.
measure_file() {
	local file=$1 best_cpu="" best_mem=""
	shift
	for ((i = 0; i < rounds; i++)); do
		/usr/bin/time -f '%U %S %M' -o "$work/time" "$@" "$file" >/dev/null
		read -r user sys mem <"$work/time"
		if command -v perf >/dev/null && perf stat -x, -e task-clock -o "$work/perf" "$@" "$file" >/dev/null 2>&1; then
			cpu=$(awk -F, '/task-clock/ { printf "%.2f", $1 }' "$work/perf")
		else
			cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", (u + s) * 1000 }')
		fi
		if [ -z "$best_cpu" ] || awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { exit !(a < b) }'; then best_cpu=$cpu; fi
		if [ -z "$best_mem" ] || [ "$mem" -lt "$best_mem" ]; then best_mem=$mem; fi
	done
	echo "$best_cpu $best_mem"
}
measure() { measure_file "$work/script.sh" "$@"; }

read -r our_cpu our_mem < <(measure "$work/sh" -n)
read -r bash_cpu bash_mem < <(measure bash -n)
# the same programs doing nothing, to show what the parse itself adds
: >"$work/empty.sh"
read -r _ our_base < <(measure_file "$work/empty.sh" "$work/sh" -n)
read -r _ bash_base < <(measure_file "$work/empty.sh" bash -n)
printf 'script: %d lines, %d bytes; best of %d rounds\n' "$(wc -l <"$work/script.sh")" \
	"$(wc -c <"$work/script.sh")" "$rounds"
printf '%-8s %10s %12s %14s\n' "" "cpu (ms)" "peak (KiB)" "empty (KiB)"
printf '%-8s %10.2f %12d %14d\n' "sh -n" "$our_cpu" "$our_mem" "$our_base" \
	"bash -n" "$bash_cpu" "$bash_mem" "$bash_base"
awk -v a="$our_cpu" -v b="$bash_cpu" -v c="$our_mem" -v d="$bash_mem" 'BEGIN {
	if (b == 0) b = 1
	printf "ratio    %10.2f %12.2f   (target: 0.50 or less)\n", a / b, c / d }'
