# alias lists and defines, unalias removes.
alias g='echo "hello there"'
alias q="it's"
alias
alias g
alias nope
echo "status $?"
unalias g
unalias g
echo "status $?"
unalias -a
alias
