# -x writes PS4 (not expanded), the assignments and the words of each simple command to the
# shell's own standard error, also when the command's standard error is redirected.
PS4='+$x '
set -x
a=1 b="two words" : arg "$a"
echo hidden 2>/dev/null >/dev/null
f() { echo "in f"; }
f x >/dev/null
set +x
echo untraced
