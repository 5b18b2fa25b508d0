# Every member of a pipeline runs in a child; the status is the last member's.
x=outer
echo a | { read x; echo "inner x=$x"; }
echo "outer x=$x"
false | true; echo "false|true: $?"
true | false; echo "true|false: $?"
! true | false; echo "negated: $?"
printf '1\n2\n3\n' | while read n; do echo "n=$n"; done | tail -1
cd /tmp | true; pwd >/dev/null
echo end
