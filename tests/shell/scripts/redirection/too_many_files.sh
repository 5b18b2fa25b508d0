# When the descriptor cannot be saved or moved, the redirection fails and the command does not run.
exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-   # whatever the caller left open
ulimit -S -n 10
echo "not written" >out.txt
echo "status $?"
cat out.txt
# Descriptors 0 to 9 all taken: the file itself cannot be opened, whatever lies above the limit.
(
  exec 3>/dev/null 4>&3 5>&3 6>&3 7>&3 8>&3 9>&3
  echo "not written" >out2.txt
)
echo "status $?"
ulimit -S -n 64
ls out2.txt 2>/dev/null || echo "out2.txt not created"
