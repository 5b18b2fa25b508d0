# A function shadows a regular builtin and a program; command bypasses it.
cd() { echo "my cd $1"; }
cd /tmp
command cd / && pwd
echo() { printf 'fn-echo %s\n' "$*"; }
echo hello
command echo plain
unset -f echo
echo unset-worked
set() { :; }
