# A redirection of a command lasts for that command; exec's stays.
exec 3>three.txt
echo kept >&3
ls /proc/self/fd/3 >/dev/null && echo "3 open after exec"
exec 4>&-   # whatever descriptor the caller left there
echo once 4>four.txt >&4
# The shell's own descriptor: [ may be a process of its own.
if [ -e /proc/$$/fd/4 ]; then echo "4 still open"; else echo "4 closed again"; fi
exec 3>&-
cat three.txt four.txt
{ echo grouped; echo twice; } >group.txt
cat group.txt
echo a b >&- && echo "closing stdout succeeded"
echo after
