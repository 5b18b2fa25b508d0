# A trim inside double quotes keeps the bytes that are escaped there intact.
x=a/b
printf '[%s]' "${x%/*}" "${x#*/}" "${x%%/*}" ${x%/*}
echo
y='a*'
printf '[%s]' "${y#a}" "${y%\*}"
echo
set -- /usr/bin/prog.sh
printf '[%s]' "${1%/*}" "${1##*/}" "${1%.*}" "${0%/*}"
echo
