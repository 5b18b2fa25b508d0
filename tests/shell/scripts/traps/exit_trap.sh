# The EXIT trap runs once at exit; trap - removes a trap; an empty action ignores.
trap 'echo "bye, status $?"' EXIT
trap 'echo removed' USR1
trap - USR1
trap '' INT
sh -c 'kill -INT $$; echo "child survived SIGINT"'
trap
false
