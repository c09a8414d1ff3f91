#!/usr/bin/env bash
# Installs Pellandro into .lib/ (or the library PELLANDRO_LIB names) unless
# the installed copy was built from the same sources: a hash of everything R
# CMD build would pack (R/, src/, data/, man/, inst/, vignettes/, DESCRIPTION,
# NAMESPACE) and of the build options (PELLANDRO_BUILD_OPTS, passed to R CMD
# INSTALL as --configure-args) is kept in Pellandro.stamp in that library.
# The build runs in a fresh copy of the sources (tools/tree-copy.sh), on all
# cores: a changed header is never linked against stale objects, and two
# builds (the vector and the scalar one) can run at the same time.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="${PELLANDRO_LIB:-$PWD/.lib}"
mkdir -p "$lib"
opts="${PELLANDRO_BUILD_OPTS:-}"

hash=$( {
  paths="R src data man inst vignettes DESCRIPTION NAMESPACE configure configure.win cleanup"
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked files and new ones git does not ignore: what configure writes
    # (src/Makevars, inst/math-build) and the objects are ignored.
    git ls-files -co --exclude-standard -- $paths
  else
    generated=$([ -f src/Makevars.in ] && echo src/Makevars || echo /none)
    find $paths -type f ! -name '*.o' ! -name '*.so' ! -name '*.dll' \
      ! -path "$generated" ! -path inst/math-build 2>/dev/null
  fi | LC_ALL=C sort | while read -r f; do
    [ -f "$f" ] || continue
    printf '%s\n' "$f"; cat "$f"
  done || true
  printf 'options: %s\n' "$opts"
} | cksum | cut -d' ' -f1)

stamp="$lib/Pellandro.stamp"
if [ -f "$stamp" ] && [ -d "$lib/Pellandro" ] && [ "$(cat "$stamp")" = "$hash" ]; then
  exit 0
fi

echo "compiling Pellandro${opts:+ ($opts)}..."
rm -f "$stamp"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash tools/tree-copy.sh "$tmp/Pellandro"
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
if ! env -u MAKELEVEL MAKEFLAGS="-j$jobs" R CMD INSTALL --no-test-load \
     ${opts:+--configure-args="$opts"} -l "$lib" "$tmp/Pellandro" > "$lib/install.log" 2>&1; then
  cat "$lib/install.log"
  exit 1
fi
echo "$hash" > "$stamp"
