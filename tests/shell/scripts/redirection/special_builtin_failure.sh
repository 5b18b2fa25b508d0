# A failed redirection of a special builtin ends a script.
echo before
set >/nonexistent/x
echo not reached
