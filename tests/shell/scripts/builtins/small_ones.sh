# The small builtins: :, true, false, chdir, source, unset -v/-f, set -o, exit.
: ignored arguments; echo ": $?"
true; echo "true $?"
false; echo "false $?"
mkdir sub && chdir sub && pwd | sed "s|$HOME|~|" && chdir ..
echo 'echo "sourced $1"' > lib.sh
source ./lib.sh arg
v() { echo "function v"; }
v=variable
unset -v v
v
unset -f v
type v 2>&1
set -o | grep -E '^(errexit|vi) '
set -o errexit +o errexit -o noglob
set -o | grep -E '^noglob'
set +o noglob
(exit 300); echo "exit 300 gives $?"
exit 5 extra
