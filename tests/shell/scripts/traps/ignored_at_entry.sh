# A signal ignored when the shell started stays ignored: a trap on it in that shell never runs.
trap '' USR1
sh -c 'trap "echo trapped" USR1; kill -USR1 $$; echo "still ignored"'
trap - USR1
sh -c 'trap "echo trapped" USR1; kill -USR1 $$; echo "runs once trapped"'
