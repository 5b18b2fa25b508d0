# Redirections of an applet run in the shell are undone afterwards.
echo to file >out.txt
echo to stdout
echo appended >>out.txt
[ 1 -lt ] 2>err.txt; echo "status $?"
echo "file: $(cat out.txt | tr '\n' ' ')"
echo "errors: $(cat err.txt)"
exec 3>&1
echo via three >&3
echo closed >&-; echo "closed stdout $?"
echo back
{ echo grouped; [ a = a ]; echo "in group $?"; } >group.txt
cat group.txt
kill -l 9 >kill.txt; cat kill.txt
