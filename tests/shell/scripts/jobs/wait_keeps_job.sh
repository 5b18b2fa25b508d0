# A job waited for by wait with an operand stays in the table until jobs reports it: waiting
# again gives its status again, and jobs then shows it done and forgets it.
(exit 3) &
wait $!
echo "first wait: $?"
wait $!
echo "again by pid: $?"
wait %1
echo "again by job: $?"
jobs
jobs
wait %1
echo "after listing: $?"
