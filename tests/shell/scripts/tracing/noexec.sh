# -n reads and checks commands without running them; a syntax error is still reported.
set -n
echo not run
if true; then
