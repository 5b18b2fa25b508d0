# Every member of a foreground pipeline that a signal ends is reported, not only the last one;
# SIGPIPE is not reported.
sh -c 'kill -KILL $$' | cat
echo "first killed: $?"
sh -c 'kill -TERM $$' | sh -c 'read x; kill -TERM $$'
echo "both killed: $?"
yes | sh -c 'exit 4'
echo "writer ended by SIGPIPE: $?"
