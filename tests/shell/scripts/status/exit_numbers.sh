# Numbers that overflow are illegal, not wrapped.
(exit 99999999999999999999)
echo "exit: $?"
(shift 99999999999999999999)
echo "shift: $?"
(return 4294967297)
echo "return: $?"
(ulimit -f 99999999999999999999999)
echo "ulimit: $?"
for i in 1; do break 99999999999999999999; done
echo "break: $?"
exit 3
