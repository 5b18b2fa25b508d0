x=1; readonly x; x=2
echo not reached
