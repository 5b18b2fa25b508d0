# A command killed by a signal gives 128 plus the signal; SIGTERM is reported, SIGINT is not.
sh -c 'kill -TERM $$'
echo "term: $?"
sh -c 'kill -INT $$'
echo "int: $?"
sh -c 'kill -KILL $$'
echo "kill: $?"
x=$(false)
echo "substitution alone: $?"
x=1
echo "assignment alone: $?"
