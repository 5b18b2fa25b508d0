#!/bin/bash
# Shell workloads: the same POSIX scripts under our sh, bash --posix, mksh, yash and ksh93, run
# interleaved; prints each shell's median CPU time (user + system, children included), our ratio
# against each peer and against the fastest, and checks that every shell printed the same result.
# Then the peak memory of each workload at its size and at four times its size (flat in the
# iteration count?) and the idle memory of an interactive shell.
#
# Usage: bench/shell-workload.sh [build-dir] [rounds] [workload...]   # defaults: build, 5, all
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
rounds=${2:-5}
shift 2 2>/dev/null || shift $#
selected=("$@")

work=$(mktemp -d)
cleanup() {
	[ -n "${idle_pids:-}" ] && kill $idle_pids 2>/dev/null
	rm -rf "$work"
}
trap cleanup EXIT

# Our shell runs as sh, and finds echo, test, [ and [[ through PATH as links to the same program,
# as on the gateway. The peers use their builtins for those.
mkdir "$work/bin" "$work/w"
for name in sh '[' '[[' test echo; do ln -s "$build/quillon" "$work/bin/$name"; done
export PATH="$work/bin:/usr/bin:/bin"

shells=(ours bash mksh yash ksh93)
declare -A command_of=([ours]="$work/bin/sh" [bash]="bash --posix" [mksh]=mksh [yash]=yash [ksh93]=ksh93)
available=()
for s in "${shells[@]}"; do
	set -- ${command_of[$s]}
	if [ "$s" = ours ] || command -v "$1" >/dev/null; then available+=("$s"); else echo "($s not installed: left out)"; fi
done

# Each workload: a script taking its size as $1, and the size. Every one prints a result line that
# all shells must agree on. The loops end by `case` rather than `[` unless `[` is what is measured.
declare -A size_of
workload() { # name size <script on stdin>
	cat >"$work/w/$1.sh"
	size_of[$1]=$2
	names+=("$1")
}
names=()

workload test-loop 20000 <<'EOF'
i=0
while [ "$i" -lt "$1" ]; do i=$((i+1)); done
echo "$i"
EOF

workload arithmetic 100000 <<'EOF'
i=0 s=0
while :; do
	i=$((i+1)); s=$(( (s * 31 + i * i) % 1000003 ))
	case $i in "$1") break;; esac
done
echo "$s"
EOF

workload functions 20000 <<'EOF'
add() { c=$((c + $1)); }
i=0 c=0
while :; do add 3; i=$((i+1)); case $i in "$1") break;; esac; done
echo "$c"
EOF

workload trims 50000 <<'EOF'
x=usr/local/lib/libfoo.so.1.2 i=0 y=
while :; do y=${x#*/}${x%%.*}; i=$((i+1)); case $i in "$1") break;; esac; done
echo "$y $i"
EOF

workload heredoc-case 2000 <<'EOF'
i=0 a=0 b=0 c=0 d=0
while :; do
	while read -r key value; do
		case $key in
		alpha) case $value in 1*) a=$((a+1));; *) b=$((b+1));; esac;;
		beta|gamma) c=$((c+value));;
		*) d=$((d+1));;
		esac
	done <<END
alpha 10
alpha 20
beta 3
gamma 4
delta 5
END
	i=$((i+1)); case $i in "$1") break;; esac
done
echo "$a $b $c $d"
EOF

workload split-for 100 <<'EOF'
s= j=0
while :; do s="$s w$j"; j=$((j+1)); case $j in 1000) break;; esac; done
r=0 t=0 last=
while :; do
	for w in $s; do last=$w; done
	set -- $s; t=$((t + $#))
	r=$((r+1)); case $r in "$1") break;; esac
done
echo "$t $last"
EOF

workload eval 20000 <<'EOF'
i=0
while :; do eval "v$((i % 10))=\$i"; i=$((i+1)); case $i in "$1") break;; esac; done
echo "$v3 $v9"
EOF

workload substitutions 2000 <<'EOF'
i=0 x=
while :; do x=$(echo "$i"); i=$((i+1)); case $i in "$1") break;; esac; done
echo "$x"
EOF

workload subshells 2000 <<'EOF'
i=0
while :; do (x=$i); i=$((i+1)); case $i in "$1") break;; esac; done
echo "$i"
EOF

workload pipelines 1000 <<'EOF'
i=0
while :; do : | :; i=$((i+1)); case $i in "$1") break;; esac; done
echo "$i"
EOF

workload external 1000 <<'EOF'
i=0 failed=0
while :; do /bin/true || failed=$((failed+1)); i=$((i+1)); case $i in "$1") break;; esac; done
echo "$i $failed"
EOF

if [ ${#selected[@]} -gt 0 ]; then names=("${selected[@]}"); fi

# run SHELL WORKLOAD SIZE: CPU milliseconds (user + system of the shell and its children) into
# $cpu, the first output line into $result, the exit status into $status.
run() {
	local TIMEFORMAT='%3U %3S' timing
	timing=$({ time ${command_of[$1]} "$work/w/$2.sh" "$3" >"$work/out" 2>"$work/err"; } 2>&1)
	status=$?
	status=${status:-0}
	read -r user sys <<<"$timing"
	cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", (u + s) * 1000 }')
	result=$(head -n 1 "$work/out")
	if [ -s "$work/err" ] || [ "$status" -ne 0 ]; then result="FAILED(status $status: $(head -c 80 "$work/err" | tr '\n' ' '))"; fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A times results
mismatch=0
echo "CPU time (ms, median of $rounds interleaved rounds; children included)"
for ((round = 0; round < rounds; round++)); do
	for w in "${names[@]}"; do
		for s in "${available[@]}"; do
			run "$s" "$w" "${size_of[$w]}"
			times[$s,$w]+="$cpu "
			if [ -z "${results[$s,$w]+set}" ]; then results[$s,$w]=$result
			elif [ "${results[$s,$w]}" != "$result" ]; then results[$s,$w]="VARIES"; fi
		done
	done
done

printf '%-14s' workload; for s in "${available[@]}"; do printf '%9s' "$s"; done
for s in "${available[@]:1}"; do printf '%9s' "/$s"; done; printf '%10s  %s\n' "/fastest" result
for w in "${names[@]}"; do
	printf '%-14s' "$w"
	declare -A med=()
	for s in "${available[@]}"; do
		med[$s]=$(tr ' ' '\n' <<<"${times[$s,$w]}" | grep . | median)
		printf '%9s' "${med[$s]}"
	done
	fastest=""
	for s in "${available[@]:1}"; do
		printf '%9s' "$(awk -v a="${med[ours]}" -v b="${med[$s]}" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }')"
		if [ "${results[$s,$w]}" = "${results[${available[1]},$w]}" ] &&
			{ [ -z "$fastest" ] || awk -v a="${med[$s]}" -v b="$fastest" 'BEGIN { exit !(a < b) }'; }; then fastest=${med[$s]}; fi
	done
	printf '%10s' "$(awk -v a="${med[ours]}" -v b="${fastest:-0}" 'BEGIN { printf (b > 0 ? "%.2f" : "-"), a / b }')"
	reference=${results[${available[1]:-ours},$w]}
	agree=same
	for s in "${available[@]}"; do
		if [ "${results[$s,$w]}" != "$reference" ]; then agree="DIFFERS: $s printed '${results[$s,$w]}'"; mismatch=1; break; fi
	done
	printf '  %s (%s)\n' "$reference" "$agree"
	unset med
done

# Peak resident memory of one run (KiB), at the workload's size and at four times that size.
echo
echo "Peak memory (KiB) at size N and 4N"
printf '%-14s' workload; for s in "${available[@]}"; do printf '%16s' "$s N/4N"; done; echo
for w in "${names[@]}"; do
	printf '%-14s' "$w"
	for s in "${available[@]}"; do
		peaks=""
		for n in "${size_of[$w]}" $((size_of[$w] * 4)); do
			/usr/bin/time -f '%M' -o "$work/mem" ${command_of[$s]} "$work/w/$w.sh" "$n" >/dev/null 2>&1
			peaks+="$(tail -n 1 "$work/mem")/"
		done
		printf '%16s' "${peaks%/}"
	done
	echo
done

# Idle memory: an interactive shell waiting for its input (a FIFO held open), its resident set
# after it has settled.
echo
echo "Idle interactive shell (VmRSS, KiB)"
mkfifo "$work/fifo"
idle_pids=""
for s in "${available[@]}"; do
	sleep 30 >"$work/fifo" &
	holder=$!
	${command_of[$s]} -i <"$work/fifo" >/dev/null 2>&1 &
	pid=$!
	idle_pids="$holder $pid"
	sleep 0.5
	rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
	printf '%-8s %8s\n' "$s" "${rss:-?}"
	kill "$pid" "$holder" 2>/dev/null
	wait "$pid" "$holder" 2>/dev/null
	idle_pids=""
done

if [ "$mismatch" -ne 0 ]; then
	echo "some shells printed different results (see above)" >&2
	exit 1
fi
