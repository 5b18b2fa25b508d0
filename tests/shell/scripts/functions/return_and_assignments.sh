# return with and without a count; an assignment before a function call stays.
f() { return 7; }
f; echo "f: $?"
g() { false; return; }
g; echo "g: $?"
h() { echo "h sees v=$v"; }
v=before h
echo "after h: v=$v"
w=temp true
echo "after true: w=${w-unset}"
k() { for i in 1 2 3; do [ $i = 2 ] && return 4; echo $i; done; }
k; echo "k: $?"
