#!/bin/bash
# Writes a shell script of about LINES lines (default 20000) to standard output that uses every
# construct of the shell's grammar: lists, pipelines, and-or lists, !, if/elif/else, while,
# until, for (with and without in), case with patterns and alternatives, subshells, groups,
# functions, every redirection, here-documents (plain, quoted, <<-), every parameter expansion
# form, command substitution old and new, arithmetic, quoting and escapes, comments.
lines=${1:-20000}
block=0
count=0
while [ "$count" -lt "$lines" ]; do
  b=$block
  cat <<EOF
# block $b: configuration of service$b
svc_$b() {
	local_name=\${1:-service$b}
	if [ -n "\$local_name" ] && [ "\$2" != x ]; then
		echo "starting \$local_name" >/dev/null 2>&1
	elif test -z "\${3+set}"; then
		printf '%s\\n' 'quoted \$text' "\${local_name%.*}" \${local_name#*/}
	else
		: \${unset_var:=default$b} \${other:?missing} \${len:+alt}
	fi
	return 0
}
for item$b in a b "c d" \$(ls /etc/*.conf 2>/dev/null) \`echo old$b\`; do
	case "\$item$b" in
	a|b) count=\$((count + $b * 2)) ;;
	"c d") echo "\${#item$b}" >>/tmp/out$b.log ;;
	*.conf | [xyz]*) ( cd /tmp && cat <"\$item$b" ) | sort | uniq -c >&2 ;;
	*) break ;;
	esac
done
for arg
do
	shift
done
i$b=0
while [ \$i$b -lt 3 ]; do
	i$b=\$((i$b + 1)); continue
done
until ! false || true && false; do :; done
{ echo group; echo $b; } 2>&1 | tee /dev/null >/dev/null &
cat <<END$b | wc -l
here document $b with \$HOME and \$(pwd) and \$((1 << 3))
	tab line
END$b
cat <<'RAW$b' 3<>/dev/null 4<&0 5>&-
raw \$text \`not run\` \\ stays
RAW$b
	cat <<-TABS$b
		stripped $b
	TABS$b
x$b=\${PATH##*:} y$b="\${x$b%%/*}" z$b='single'"double"\\ escaped
echo \$(( (b$b = 7) ** 2 % 5 ? 1 : 0 )) \${x$b:-\${y$b:-\$z$b}} "\$@" \$* \$# \$? \$\$ \$! \$- \$0 \$1
[ -f /etc/passwd ] || { echo missing; exit 1; }
EOF
  block=$((block + 1))
  count=$((count + 43))
done
