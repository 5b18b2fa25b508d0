#!/usr/bin/env bash
# Builds quillon's libFuzzer targets (tests/fuzz/targets.txt) with clang, ASan and UBSan into
# WORK_DIR: WORK_DIR/NAME, its largest input in WORK_DIR/NAME.max_len and its seeds (from the
# tree) in WORK_DIR/NAME.seeds. Objects are shared by the targets and rebuilt only when their
# sources or headers change (a generated Makefile).
# usage: build.sh SOURCE_DIR WORK_DIR [JOBS [NAME...]]; exits 77 (skipped) without clang.
set -euo pipefail
src=$(cd "$1" && pwd) work=$2 jobs=${3:-4}
shift $(( $# < 3 ? $# : 3 ))
. "$src/tests/support/fuzz.sh"
need_libfuzzer
mkdir -p "$work/obj"
work=$(cd "$work" && pwd)

trap_objects="runtime/wrappers runtime/io runtime/strings runtime/numbers runtime/options tests/runtime/fuzz/message_trap"
quillon_objects=$(cd "$src" && for d in runtime shell init net/transfer net/diag net/config procps fileutils mount; do
  find "$d" -name '*.cpp'; done | grep -v -e '^runtime/main.cpp' -e usage_pack -e unwind_registry | sed 's/\.cpp$//' | sort)

mk=$work/Makefile.new
{
  echo "CXX := $cxx"
  echo "FLAGS := -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=undefined -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-format-zero-length -I$src -I$src/tests/runtime/fuzz"
  echo "LIBS := -lbz2 -lmbedtls -lmbedx509 -lmbedcrypto"
  echo "all:"
  # The usage texts are packed by a small program of the tree, as the program's build does.
  echo "obj/usage_pack: $src/runtime/usage_pack.cpp"
  echo "	@\$(CXX) -std=c++20 -O1 -I$src \$< -o \$@ -lbz2"
  echo "obj/usage_stream.cpp: obj/usage_pack"
  echo "	@obj/usage_pack \$@"
  echo "obj/usage_stream.o: obj/usage_stream.cpp"
  echo "	@\$(CXX) \$(FLAGS) -fsanitize=fuzzer-no-link -c \$< -o \$@"
  names=()
  declare -A emitted=()
  while read -r name source max_len objects; do
    case $name in ''|'#'*) continue ;; esac
    if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
    names+=("$name")
    list=()
    for o in $source $objects; do
      case $o in
        @trap) list+=($trap_objects) ;;
        @quillon) list+=($quillon_objects usage_stream) ;;
        *) list+=("$o") ;;
      esac
    done
    deps=""
    for o in "${list[@]}"; do
      deps+=" obj/$o.o"
      if [ "$o" != usage_stream ] && [ -z "${emitted[$o]:-}" ]; then
        emitted[$o]=1
        echo "obj/$o.o: $src/$o.cpp"
        echo "	@mkdir -p \$(@D)"
        echo "	@\$(CXX) \$(FLAGS) -fsanitize=fuzzer-no-link -MMD -MP -c \$< -o \$@"
      fi
    done
    echo "$name:$deps"
    echo "	@\$(CXX) \$(FLAGS) -fsanitize=fuzzer -o \$@ \$^ \$(LIBS)"
    echo "$name.max_len: ; echo $max_len > \$@"
    echo "all: $name $name.max_len"
    echo "$name.seeds: ; ln -sfn $src/$(dirname "$source")/corpus/$name \$@"
    echo "all: $name.seeds"
  done < "$src/tests/fuzz/targets.txt"
  echo "-include \$(shell find obj -name '*.d' 2>/dev/null)"
} > "$mk"
mv "$mk" "$work/Makefile"
# A failed compile leaves no half-written object behind for the next run to take.
make -C "$work" -s -j"$jobs" --no-print-directory all
