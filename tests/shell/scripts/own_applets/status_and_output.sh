# echo, test, [ and [[ are programs found through PATH; the shell's own run without exec and must
# give exactly the statuses and output of the programs.
[ 1 -lt 2 ]; echo "lt $?"
[ 2 -lt 1 ]; echo "not lt $?"
[ abc = abc ] && [ -n "x" ] && ! [ -z "x" ]; echo "and $?"
test -d / -a ! -f /; echo "test $?"
[[ -n x ]]; echo "double $?"
test; echo "no words $?"
echo a 'b\tc' '\0101' x\\cy never
echo after
kill -l 15 TERM 143
x=$(echo substituted); echo "$x"
echo "$(test a = b; echo $?)"
# Assignments before a command reach its environment, for that command only.
TZ=ABC-3 date -d 2020.01.02-03:04:05 '+%H %Z'
date -u -d 2020.01.02-03:04:05 '+%H %Z'
