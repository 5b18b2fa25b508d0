# Assignments without a command are made in order, each seeing the ones before it; their status
# is that of the last command substitution, or 2 when a redirection fails (and nothing is set).
dir=/x file=$dir/y
echo "$dir $file"
a=1; a=$((a+1)) b=$a; echo "$a $b"
x=$(exit 3) y=$(exit 4); echo "status $?"
z=set >/nonexistent/file; echo "status $? z=${z-unset}"
