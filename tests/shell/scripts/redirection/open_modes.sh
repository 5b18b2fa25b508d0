# Each redirection operator opens the file its own way.
echo first >f
echo second >>f
cat f
echo longer-line >g
echo x 1<>g
cat g
set -C
echo clobber >f || echo "noclobber refused: $?"
echo forced >|f
cat f
echo new >fresh && cat fresh
set +C
cat <missing || echo "status $?"
echo x >/nonexistent/dir/file || echo "status $?"
cd /tmp >/nonexistent/x
echo "still here, status $?"
