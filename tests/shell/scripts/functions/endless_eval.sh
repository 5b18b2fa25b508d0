x='eval "$x"'
eval "$x"
echo not reached
