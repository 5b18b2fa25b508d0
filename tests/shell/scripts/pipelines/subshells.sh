# A subshell's changes stay inside it.
v=1
(v=2; cd /; echo "in: v=$v $(pwd)")
echo "out: v=$v"
(exit 5); echo "exit status $?"
(trap 'echo sub-exit' EXIT; echo sub-body)
echo "$( (echo nested) )"
x=$(echo a; echo b)
echo "$x"
