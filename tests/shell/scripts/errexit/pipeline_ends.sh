# A failing pipeline outside a tested position ends the shell with its status.
set -e
echo start
true | false
echo not reached
