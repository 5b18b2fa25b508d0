# A trap that calls exit ends the shell with that status; the EXIT trap still runs.
trap 'echo in-exit-trap' EXIT
trap 'echo in-usr1; exit 7' USR1
kill -USR1 $$
echo not reached
