# A signal beyond the table is a bad trap, never an index past it.
trap 'echo x' 999999
echo not reached
