# Applets that run in a forked child without exec look exec'd: ps and /proc show the applet, caught
# signals are back at their default action, ignored ones stay ignored.
named() {
	n=0
	while read name </proc/$1/comm && [ "$name" != "$2" ] && [ $n -lt 100000 ]; do n=$((n + 1)); done
	echo "comm $name"
}
sleep 37 &
pid=$!
named $pid sleep
ps | while read p user vsz stat cmd; do
	case $p:$cmd in "$pid:sleep 37") echo "ps shows sleep 37";; esac
done
kill $pid; wait $pid; echo "killed $?"
trap 'echo trapped' TERM
sleep 37 &
named $! sleep
kill $!; wait $!; echo "trap not inherited $?"
trap - TERM
trap '' INT
sleep 1 &
named $! sleep
kill -INT $!; wait $!; echo "ignored stays ignored $?"
