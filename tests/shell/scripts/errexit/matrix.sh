# Which failures end a shell under -e: one line per command, run by a fresh sh -e.
while IFS= read -r cmd; do
  if sh -ec "$cmd; echo continued" >/dev/null 2>&1; then r=continued; else r="exits with $?"; fi
  echo "$cmd: $r"
done <<'END'
false
true && false
false && true
false || false
! true
(false)
if false; then :; fi
while false; do :; done
until true; do :; done
{ false; }
f() { false; }; f
f() { false; return 0; }; f
x=$(false)
echo $(false)
false | true
true | false
case x in x) false;; esac
for i in 1; do false; done
eval false
set -- a; shift 2
END
