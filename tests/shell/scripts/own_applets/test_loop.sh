# A loop of [ tests, run in the shell thousands of times: the same results every time.
i=0 multiples=0 nonempty=0 equal=0 negated=0
while [ "$i" -lt 3000 ]; do
	[ $((i % 3)) -eq 0 ] && multiples=$((multiples + 1))
	s=${i#1}
	[ -n "$s" ] && nonempty=$((nonempty + 1))
	[ "x$s" = "x$i" ] && equal=$((equal + 1))
	! [ "$i" -ge 1500 ] && negated=$((negated + 1))
	i=$((i + 1))
done
echo "$i $multiples $nonempty $equal $negated"
