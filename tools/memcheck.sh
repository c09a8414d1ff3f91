#!/usr/bin/env bash
# Runs tools/memcheck.R under valgrind's memcheck. Any invalid read or write,
# use of uninitialised memory or definite leak makes the run fail.
set -uo pipefail
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }
log=.lib/memcheck.log
R_LIBS="$PWD/.lib" PELLANDRO_MEMCHECK=true R -d "valgrind --error-exitcode=42 \
  --leak-check=full --errors-for-leak-kinds=definite --log-file=$log" \
  --vanilla -q -f tools/memcheck.R
status=$?
grep -E "ERROR SUMMARY|definitely lost" "$log" | tail -2
if [ $status -ne 0 ]; then
  echo "memcheck failed (status $status); valgrind log: $log"
  grep -B2 -A25 "Invalid\|uninitialised\|definitely lost in" "$log" | head -80
  exit 1
fi
echo "memcheck: no errors"
