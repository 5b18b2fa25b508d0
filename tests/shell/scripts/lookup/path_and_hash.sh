# Programs are found through PATH and remembered; changing PATH forgets them.
mkdir d1 d2
printf '#!/bin/sh\necho one\n' > d1/prog
printf '#!/bin/sh\necho two\n' > d2/prog
chmod +x d1/prog d2/prog
PATH=$PWD/d1:$PWD/d2:$PATH
prog
hash | grep -c /d1/prog
PATH=$PWD/d2:$PATH
prog
hash -r
hash
type prog | sed "s|$PWD|.|"
command -v prog | sed "s|$PWD|.|"
hash nosuchprog
echo "hash status $?"
