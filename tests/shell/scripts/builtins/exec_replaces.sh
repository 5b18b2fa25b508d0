exec sh -c 'echo "replaced, args: $0 $1"' zero one
echo not reached
