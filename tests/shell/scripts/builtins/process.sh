# umask, ulimit, times, let and help; errors of regular builtins give 2 and the script goes on.
umask 022
umask
umask -S
umask u=rwx,g=,o=
umask
umask 8
echo "bad octal: $?"
umask u+q
echo "bad mode: $?"
ulimit -n 64
ulimit -n
ulimit -S -f 1000
ulimit -f
ulimit -a | head -2
ulimit -f bogus
echo "bad number: $?"
(ulimit -a 10)
echo "too many: $?"
times | sed 's/[0-9]/N/g'
let 0; echo "let 0: $?"
let 1+1; echo "let 1+1: $?"
let; echo "let alone: $?"
help | head -4
help | tail -3
