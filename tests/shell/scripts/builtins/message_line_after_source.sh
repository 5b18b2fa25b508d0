# Messages name the line of the command even when . or eval ran earlier on the same line.
printf ':\n:\n:\n' > three
. ./three; eval ':'; cd /nonexistent-dir
eval '
:'; cd /nonexistent-dir
x=`echo a
:`; cd /nonexistent-dir
