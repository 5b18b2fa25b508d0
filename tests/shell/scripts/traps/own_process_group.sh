# kill of the shell's own process group reaches the shell too: its trap runs and the script goes on.
trap 'got=yes' TERM
kill 0
echo "after kill 0: got=$got"
