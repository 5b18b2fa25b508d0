# type and command -v/-V describe every kind of command.
f() { :; }
alias ll='ls -l'
type if cd set f ll
type nosuch
echo "status $?"
command -v cd f if
command -V set
command -v nosuch || echo "command -v status $?"
command -p -v cat >/dev/null && echo "found cat in the default path"
