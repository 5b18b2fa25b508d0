# read splits on IFS; the last name takes the rest; -r keeps backslashes.
read a b <<END
1 2 3
END
echo "a=$a b=$b"
read x <<'END'
x\y \
continued
END
echo "x=$x"
read -r y <<'END'
x\y
END
echo "y=$y"
IFS=: read p q r <<END
one:two
END
echo "p=$p q=$q r=[$r]"
printf 'no newline' | { read z; echo "status $? z=$z"; }
read w </dev/null
echo "at end: $?"
read 2>/dev/null
echo "no name: $?"
printf 'a\0b\n' | { read n; echo "nul dropped: $n"; }
exec 0<&-
read closed
echo "closed input: $?"
