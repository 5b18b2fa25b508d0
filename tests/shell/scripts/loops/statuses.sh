# A loop's status is its last body's; a loop whose body never ran gives 0.
false; while false; do :; done; echo "while never: $?"
for i in; do false; done; echo "empty for: $?"
for i in 1; do false; done; echo "for: $?"
i=0; while [ $i -lt 2 ]; do i=$((i+1)); (exit $i); done; echo "while: $?"
case x in y) false;; esac; echo "case no match: $?"
if false; then :; fi; echo "if without else: $?"
