# When the descriptor cannot be saved or moved, the redirection fails and the command does not run.
ulimit -S -n 10
echo "not written" >out.txt
echo "status $?"
cat out.txt
ulimit -S -n 11
exec 3>/dev/null 4>&3 5>&3 6>&3 7>&3 8>&3 9>&3
echo "not written" >out2.txt
echo "status $?"
