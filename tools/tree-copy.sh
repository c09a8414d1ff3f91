#!/usr/bin/env bash
# Copies the package's sources into DEST (created), file modes kept: the
# files git tracks and the new ones it does not ignore, or without git every
# file but the libraries, the check directory and the build products. Builds
# (tools/install.sh, R CMD build in `make check`) work from such a copy, so
# they never link objects of another build, never see files another step is
# writing into .lib/ or check/, and can run at the same time.
set -euo pipefail
cd "$(dirname "$0")/.."
dest=$1
mkdir -p "$dest"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -co --exclude-standard -z
else
  generated=./none
  [ -f src/Makevars.in ] && generated=./src/Makevars
  find . \( -path ./.lib -o -path ./check -o -path ./.git \
    -o -name Pellandro.Rcheck \) -prune -o -type f ! -name '*.o' ! -name '*.so' \
    ! -name '*.dll' ! -path "$generated" ! -path ./inst/math-build -print0
fi | while IFS= read -r -d '' f; do
  # A tracked file deleted from the tree is not copied.
  [ -f "$f" ] && printf '%s\0' "$f"
done | tar --null -T - -cf - | tar -xf - -C "$dest"
