# Positional parameters named by numbers past the largest int are unset, never wrapped around to a small one.
set -- one two
echo "[${1}] [${2}] [${2147483647}] [${2147483648}] [${4294967297}] [${4294967298}] [${99999999999999999999}]"
echo "${#4294967297} ${4294967297-unset}"
