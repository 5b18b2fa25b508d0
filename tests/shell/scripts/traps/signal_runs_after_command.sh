# A trapped signal runs its action after the command in which it arrived.
trap 'echo "got USR1"' USR1
kill -USR1 $$
echo "after kill"
sleep 5 &
pid=$!
(sleep 1; kill -USR1 $$) &
wait $pid
echo "wait interrupted: $?"
kill $pid
wait $pid
echo "sleep killed: $?"
