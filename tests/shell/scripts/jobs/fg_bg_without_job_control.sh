# fg and bg refuse a job started without job control, naming it by its number when no job was
# given, and %- names nothing with one job; the status is 2 and the script goes on.
sleep 100 &
bg
echo "bg: $?"
fg
echo "fg: $?"
fg %-
echo "fg %-: $?"
kill %1
