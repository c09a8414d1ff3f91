#!/usr/bin/env bash
# Installs Pellandro into .lib/ unless the installed copy was built from the
# same sources: a hash of everything R CMD build would pack (R/, src/, data/,
# man/, inst/, vignettes/, DESCRIPTION, NAMESPACE) and of the build options
# (PELLANDRO_BUILD_OPTS, passed to R CMD INSTALL as --configure-args) is kept
# in .lib/Pellandro.stamp. A reinstall starts from clean objects, so a changed
# header is never linked against stale ones.
set -euo pipefail
cd "$(dirname "$0")/.."
lib="$PWD/.lib"
mkdir -p "$lib"
opts="${PELLANDRO_BUILD_OPTS:-}"

hash=$( {
  # src/Makevars is skipped where configure writes it from src/Makevars.in.
  generated=$([ -f src/Makevars.in ] && echo src/Makevars || echo /none)
  find R src data man inst vignettes DESCRIPTION NAMESPACE configure \
    configure.win cleanup -type f ! -name '*.o' ! -name '*.so' \
    ! -name '*.dll' ! -path "$generated" 2>/dev/null | LC_ALL=C sort |
    while read -r f; do printf '%s\n' "$f"; cat "$f"; done || true
  printf 'options: %s\n' "$opts"
} | cksum | cut -d' ' -f1)

stamp="$lib/Pellandro.stamp"
if [ -f "$stamp" ] && [ -d "$lib/Pellandro" ] && [ "$(cat "$stamp")" = "$hash" ]; then
  exit 0
fi

echo "compiling Pellandro (about a minute the first time)..."
rm -f "$stamp"
jobs=$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
if ! env -u MAKELEVEL MAKEFLAGS="-j$jobs" R CMD INSTALL --preclean --no-test-load \
     ${opts:+--configure-args="$opts"} -l "$lib" . > "$lib/install.log" 2>&1; then
  cat "$lib/install.log"
  exit 1
fi
echo "$hash" > "$stamp"
