# Under -e a failure in a tested position does not end the shell.
set -e
if false; then :; fi
while false; do :; done
until true; do :; done
false && echo no
false || echo "or runs"
! true
f() { false; echo "inside f after false"; }
f || echo "f failed"
x=$(false) || echo "assignment tested"
echo "still running"
