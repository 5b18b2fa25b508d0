# An expanding here-document sees variables and substitutions; a quoted one does not.
x=value
cat <<END
plain $x $(echo sub) $((1+2))
\$x stays
END
cat <<'END'
quoted $x
END
cat <<-END
	tabs stripped $x
	END
f() { cat <<END
in function $1
END
}
f arg
cat <<END
${newvar=assigned in the child that writes the document}
END
echo "after: ${newvar-unset}"
cat <<END
before ${nosuch?is not set} after
END
echo "status $?"
