# <& and >& copy descriptors; - closes; a bad source is an error.
echo to-stderr 1>&2
echo both 2>&1 >out.txt
cat out.txt
exec 5<out.txt
read line <&5
echo "read: $line"
exec 5<&-
n=2
echo via-word >&$n
echo x >&y
echo "status $?"
