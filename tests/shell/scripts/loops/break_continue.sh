# break and continue with counts; a count past the loop depth is limited to it.
for a in 1 2 3; do
  for b in x y z; do
    [ $b = y ] && continue 2
    [ $a = 3 ] && break 2
    echo "$a$b"
  done
done
i=0
while :; do
  i=$((i+1))
  until false; do break 5; done
  [ $i -ge 3 ] && break
done
echo "i=$i"
for x in a; do continue 0; done
echo not reached
