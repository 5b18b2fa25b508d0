# A literal here-document passes every byte as it was read, the bytes 0x81-0x88 too (short bodies
# go straight into the pipe, long ones through a child); an expanding one keeps them as well.
for n in 3 5000; do
  { echo "cat <<'END' | od -An -tx1 | tr -d ' \\n' | cut -c1-40"
    printf 'a\201\202\203\204\205\206\207\210b'
    head -c $n /dev/zero | tr '\0' '\202'
    printf '\n%s\nEND\n' '$x'
  } >literal.sh
  sh literal.sh
done
printf 'x=v; cat <<END | od -An -tx1 | tr -d " \\n"; echo\na\201\202\203\210 $x\nEND\n' >expanding.sh
sh expanding.sh
