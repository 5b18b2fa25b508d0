# eval joins its arguments; . reads a file with its own arguments; exec replaces the shell.
eval 'a=1;' 'echo "a=$a"'
printf 'echo "sourced with $# args: $*"\nreturn 3\necho not reached\n' > lib.sh
. ./lib.sh x y
echo "dot status $? args still: $*"
set -- p q
. ./lib.sh
echo "args kept: $*"
. ./missing.sh
echo not reached
