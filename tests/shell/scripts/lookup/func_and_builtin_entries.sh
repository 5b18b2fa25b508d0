# PATH entries with %func load functions from files; %builtin places the builtins in the search.
mkdir fdir bdir
printf 'greet() { echo "hello from greet $1"; }\n' > fdir/greet
printf 'nothing=1\n' > fdir/broken
printf '#!/bin/sh\necho "program cd"\n' > bdir/cd
chmod +x bdir/cd
PATH=$PWD/fdir%func:$PATH
greet world
type greet
(broken) 2>&1 | sed "s|$PWD|.|"
PATH=$PWD/bdir:%builtin:/usr/bin:/bin
cd /
echo "cd is a regular builtin, found first: $PWD"
type cd
