# Functions get their own positional parameters and local variables.
x=global
f() {
  local x=local y
  y=set-in-f
  echo "f: $# [$1] [$2] x=$x y=$y"
  set -- changed
  echo "f after set: $1"
}
set -- a b c
f one "two words"
echo "back: $# $1 x=$x y=${y-unset}"
g() { local -; set -f; echo *; }
g
echo "noglob restored: $(echo /de*)"
counter() { n=$((n+1)); [ $n -lt 5 ] && counter; }
n=0; counter; echo "recursed to $n"
