# read takes one line of a file and leaves the rest to the next reader; a /proc/sys value (such a file gives nothing to a read that starts past its beginning) is read whole.
printf 'first line\nsecond\nthird\nfourth\n' > lines
{ read a; read b; cat; } < lines
echo "a=$a b=$b"
while read line; do echo "[$line]"; done < lines
{ read one; head -n 1; read three; echo "one=$one three=$three"; } < lines
# Lines longer than one block of reading, and a backslash-newline across them.
x=0123456789
x=$x$x$x$x$x$x$x$x$x$x
printf '%s%s%s%s%s%s\\\n%s\nafter\n' $x $x $x $x $x $x $x > long
{ read long; read next; } < long
echo "${#long} $next"
read max < /proc/sys/kernel/pid_max
[ "$max" = "$(cat /proc/sys/kernel/pid_max)" ] && echo "pid_max read whole"
