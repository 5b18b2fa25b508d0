# An applet's fatal error or usage error is its exit status; the shell goes on.
echo --help; echo "echo usage $?"
test --help; echo "test usage $?"
[ 1 -lt; echo "missing bracket $?"
[ 1 -eq x ]; echo "bad number $?"
kill -NOPE 1; echo "bad signal $?"
( [ 1 -lt ]; echo "in a subshell $?" )
set -e
[ 1 -lt ] || echo "tested under -e $?"
echo still here
