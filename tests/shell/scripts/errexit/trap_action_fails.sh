# Under -e a failing command in a signal's trap action ends the shell with that command's
# status (not the status from before the trap), and the EXIT trap sees it.
set -e
trap 'echo "exit trap sees $?"' EXIT
trap 'echo in-usr1; (exit 4); echo not reached' USR1
true
kill -USR1 $$
echo not reached either
