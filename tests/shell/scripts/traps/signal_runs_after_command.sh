# A trapped signal runs its action after the command in which it arrived.
trap 'echo "got USR1"' USR1
kill -USR1 $$
echo "after kill"
sleep 5 &
pid=$!
(sleep 1; kill -USR1 $$) &
wait $pid
# 128 + the signal's number, which is the CPU's own (SIGUSR1 is 10 on x86, 16 on MIPS).
status=$?
[ "$status" -gt 128 ] && echo "wait interrupted: 128 + $(kill -l $status)"
kill $pid
wait $pid
echo "sleep killed: $?"
