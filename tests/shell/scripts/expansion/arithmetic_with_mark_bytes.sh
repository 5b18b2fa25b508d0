# Arithmetic next to values holding the byte 0x86 (the expander's own arithmetic mark), in
# assignments (expanded without escapes) and in arguments: the value is data, never taken for the
# start of the arithmetic.
v=$(printf '\206')
y=$((5 + 1))$v; printf '%s\n' "$y" | od -An -c
y=$((2 * 3))$v$((4)); printf '%s\n' "$y" | od -An -c
printf '%s\n' $((7))$v "$v$((8))" | od -An -c
(y=$((1${v}+2)); echo "not reached $y")
echo "status $?"
