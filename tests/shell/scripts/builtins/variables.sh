# export, readonly, unset, set and shift with their listings and errors.
export E1=exported
sh -c 'echo "child sees E1=$E1"'
export -p | grep E1
x=1
readonly x
readonly -p | grep 'x='
unset x
echo "unset readonly: $?"
unset nosuchvar
echo "unset missing: $?"
f() { :; }
unset f
type f >/dev/null 2>&1 || echo "function removed by plain unset"
set -- a b c d
shift 2
echo "$# $*"
shift 5
echo not reached
