# Output that cannot be written: echo's own failure status, status 1 with a message for the rest;
# nothing of the lost output turns up later.
echo lost >/dev/full; echo "echo $?"
kill -l 1 >/dev/full; echo "kill $?"
echo fine
