# getopts walks the options, reports unknown ones and missing arguments.
parse() {
  OPTIND=1
  while getopts ab:c opt "$@"; do
    echo "opt=$opt arg=${OPTARG-unset}"
  done
  echo "OPTIND=$OPTIND rest: $(shift $((OPTIND-1)); echo "$@")"
}
parse -a -b val -c file
parse -ab2 -- -c
parse -x
parse -b
silent() { OPTIND=1; while getopts :b: o "$@"; do echo "o=$o OPTARG=$OPTARG"; done; }
silent -z -b
getopts
echo "usage status $?"
