#!/usr/bin/env bash
# Line editor: bytes written per key and key-to-echo latency while typing a 200-character line and
# while recalling 15 lines of history, ours (quillon sh) against bash at the same 80x24
# pseudo-terminal. Rounds alternate between the two shells; medians are reported, and each round
# checks that both ran the typed line and the recalled line.
# usage: bench/lineedit.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-7}
quillon=$build/quillon
[ -x "$quillon" ] || { echo "no $quillon: build first" >&2; exit 1; }
command -v bash >/dev/null || { echo "bash not found" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -o "$work/driver" "$here/lineedit_bench.cpp"

run() {   # run NAME: one round of the driver with that shell
  local env=(env -i PATH=/bin:/usr/bin TERM=xterm "PS1=\$ " HOME="$work" HISTFILE=/dev/null INPUTRC=/dev/null)
  case $1 in
    ours) "${env[@]}" "$work/driver" "$quillon" sh -i ;;
    bash) "${env[@]}" "$work/driver" bash --norc --noprofile -i ;;
  esac
}

for i in $(seq "$rounds"); do
  for sh in ours bash; do
    run $sh > "$work/$sh.$i"
    if ! grep -q '^result typed-line-ran oldest-line-recalled$' "$work/$sh.$i"; then
      echo "round $i: $sh did not run the typed and the recalled line" >&2
      cat "$work/$sh.$i" >&2
      exit 1
    fi
  done
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() {   # field SHELL PHASE COLUMN
  for i in $(seq "$rounds"); do awk -v p="$2" -v c="$3" '$1 == p { print $c }' "$work/$1.$i"; done | median
}
printf '%-8s %-8s %14s %14s\n' phase shell bytes/key latency_us
for phase in typing history; do
  for sh in ours bash; do
    printf '%-8s %-8s %14s %14s\n' $phase $sh "$(field $sh $phase 3)" "$(field $sh $phase 5)"
  done
  awk -v a="$(field ours $phase 3)" -v b="$(field bash $phase 3)" -v la="$(field ours $phase 5)" \
      -v lb="$(field bash $phase 5)" -v p=$phase \
      'BEGIN { printf "%-8s ours/bash: bytes per key %.2f, latency %.2f\n", p, a / b, la / lb }'
done
