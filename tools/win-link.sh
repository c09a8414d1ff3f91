#!/usr/bin/env bash
# Builds and loads the package from the object list Windows uses: a copy of
# the tree is configured by configure.win (not configure), its
# src/Makevars.win taken as the Makevars, compiled, linked and loaded. A
# missing object leaves a symbol undefined and the load fails; an object
# whose source is gone has no rule and the build fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/lib"
bash tools/tree-copy.sh "$tmp/pkg"
rm -f "$tmp/pkg/configure" "$tmp/pkg/src/Makevars" "$tmp/pkg/src/Makevars.win"
(cd "$tmp/pkg" && sh ./configure.win && cp src/Makevars.win src/Makevars)
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
if ! env -u MAKELEVEL MAKEFLAGS="-j$jobs" R CMD INSTALL --no-configure \
     -l "$tmp/lib" "$tmp/pkg" > "$tmp/install.log" 2>&1; then
  cat "$tmp/install.log"
  echo "the Windows object list (src/Makevars.win from configure.win) does not build and load"
  exit 1
fi
echo "win-link: the Windows object list builds, links and loads"
