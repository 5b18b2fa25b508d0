# Here-documents of 4,096 bytes (written straight into the pipe), 4,097 and 70,000 bytes (written
# by a child while the command reads), literal and expanding, arrive whole.
line=xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx   # 62 bytes
body() {   # $1 bytes of lines, 64 bytes each but for the last; $2 is put into every line
  n=$1
  while [ "$n" -ge 64 ]; do
    echo "$line$2x"
    n=$((n-64))
  done
  if [ "$n" -gt 0 ]; then
    printf '%s\n' "$(printf '%*s' $((n-1)) '' | tr ' ' y)"
  fi
}
for size in 4096 4097 70000; do
  { echo "cat <<'END' | wc -c"; body $size; echo END; } >literal.sh
  sh literal.sh
  { echo "z=; cat <<END | wc -c"; body $size '${z}'; echo END; } >expanding.sh
  sh expanding.sh
done
