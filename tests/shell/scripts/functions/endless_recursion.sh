# Endless recursion ends with a message instead of a crash.
f() { f; }
f
echo not reached
