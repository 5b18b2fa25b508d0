# Background jobs of a script (no job control): $!, wait for one or all, kill %job reaching
# every process of the job, and the job specifications that name nothing.
(exit 3) &
wait $!
echo "wait \$!: $?"
sleep 100 | sleep 100 &
kill %1
wait 2>/dev/null   # whether "Terminated" shows depends on which wait reaps the job
echo "all waited: $?"
sleep 100 &
kill -9 %1
wait %1 2>/dev/null
echo "killed: $?"
wait 999999
echo "not a child: $?"
kill %5
echo "no such job: $?"
fg %1
echo "no job control: $?"
jobs
