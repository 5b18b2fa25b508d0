# type and command -V describe a hashed program as the table holds it, even when cd has made
# the entry stale; command -pV looks along its own path and says nothing of the table.
mkdir rel
printf '#!/bin/sh\necho relative\n' > rel/rcmd
chmod +x rel/rcmd
PATH=rel:$PATH
rcmd
cd rel
type rcmd
command -V rcmd
hash
cd ..
rcmd
type ls | sed "s|$PWD|.|"
ls >/dev/null
type ls | sed "s|$PWD|.|"
command -pV ls
