# 127 for a command not found, 126 for one that cannot be executed.
no_such_command_here
echo "not found: $?"
./not-there
echo "missing path: $?"
printf 'echo hi\n' > plain.txt
./plain.txt
echo "not executable: $?"
mkdir adir
./adir
echo "directory: $?"
printf 'echo "script ran with $0"\n' > script.sh
chmod +x script.sh
./script.sh
echo "headerless script: $?"
