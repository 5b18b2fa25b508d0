# cd keeps a logical PWD, - swaps with OLDPWD, CDPATH is searched, -P follows the physical path.
mkdir -p real/sub cdp/target
ln -s real/sub link
cd link
pwd | sed "s|$HOME|~|"
cd ..
pwd | sed "s|$HOME|~|"
cd "$HOME/link"
cd -P ..
pwd | sed "s|$HOME|~|"
cd "$HOME"
cd /tmp
cd - | sed "s|$HOME|~|"
echo "OLDPWD=$OLDPWD" | sed "s|$HOME|~|"
CDPATH=$HOME/cdp
cd target | sed "s|$HOME|~|"
cd "$HOME"
cd /nonexistent/dir
echo "status $?"
cd
pwd | sed "s|$HOME|~|"
