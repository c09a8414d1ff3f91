#!/usr/bin/env bash
# Builds the source package and runs the test suite with only the packages
# Pellandro needs: its Imports, knitr and markdown (the vignette) and
# testthat, with their dependencies, copied into check/minimal-lib/
# (tools/minimal-lib.R), plus R's base and recommended packages. Every
# suggested package the vignette, the examples or the tests use must then be
# skipped where it is missing. Exits non-zero if the build fails or any test
# fails; prints the suite's "N passed, N failed" line.
set -euo pipefail
cd "$(dirname "$0")/.."
lib=$PWD/check/minimal-lib
work=$PWD/check/minimal
rm -rf "$work"
mkdir -p "$work"
Rscript tools/minimal-lib.R "$lib"

# Only that library and .Library: R_LIBS_USER and R_LIBS_SITE set to it too,
# as an empty value would bring back the default site libraries.
only() { env R_LIBS="$lib" R_LIBS_USER="$lib" R_LIBS_SITE="$lib" "$@"; }
only Rscript -e '
  desc <- read.dcf("DESCRIPTION", fields = "Suggests")[1, 1]
  sug <- trimws(sub("\\(.*", "", strsplit(desc, ",")[[1]]))
  # R'\''s recommended packages (boot, MASS, ...) come with every R.
  rec <- rownames(installed.packages(.Library, priority = "recommended"))
  seen <- Filter(function(p) nzchar(system.file(package = p)),
                 setdiff(sug, c("testthat", "knitr", "markdown", rec)))
  if (length(seen)) stop("the minimal library sees ", paste(seen, collapse = ", "))'

PELLANDRO_LIB=$lib only bash tools/install.sh
echo "building the source package with the minimal library..."
jobs=$(nproc 2>/dev/null || getconf _NPROCESSORS_ONLN 2>/dev/null || echo 2)
bash tools/tree-copy.sh "$work/Pellandro"
( cd "$work" && only env -u MAKELEVEL MAKEFLAGS="-j$jobs" R CMD build --no-manual Pellandro \
    > build.log 2>&1 ) || { cat "$work/build.log"; exit 1; }
rm -rf "$work/Pellandro"
echo "the test suite with the minimal library..."
only Rscript tools/run-tests.R
