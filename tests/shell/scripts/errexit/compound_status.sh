# A failing command inside a group or a function body ends the shell too.
set -e
g() { echo in-g; false; echo not reached; }
g
echo not reached
