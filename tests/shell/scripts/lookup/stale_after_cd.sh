# A program found through a relative PATH entry is looked for again after cd.
mkdir -p a/bin b/bin
printf '#!/bin/sh\necho from-a\n' > a/bin/tool
printf '#!/bin/sh\necho from-b\n' > b/bin/tool
chmod +x a/bin/tool b/bin/tool
PATH=bin:$PATH
cd a
tool
hash | grep -c 'bin/tool$'
cd ../b
hash | grep -c 'bin/tool\*$'
tool
