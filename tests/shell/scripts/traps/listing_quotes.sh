# The listing quotes each action so that it can be read back.
trap "echo it's here" USR1
trap 'echo "double"' USR2
trap ':' HUP
trap
eval "$(trap)"
trap -- - HUP
trap
