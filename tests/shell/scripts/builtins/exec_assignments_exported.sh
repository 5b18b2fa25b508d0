# Assignments before exec with a command reach the program it becomes; before a bare exec they
# stay ordinary variables of the shell.
y=6 exec 3>&1
sh -c 'echo "child sees y: ${y-unset}"'
echo "shell keeps y: $y"
x=5 exec sh -c 'echo "exec program sees x: $x"'
