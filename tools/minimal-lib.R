# Makes the library DEST with only the packages Pellandro imports, the ones
# its vignette is built with (knitr, markdown) and testthat, with their
# dependencies: copies of the installed packages, nothing downloaded. Base
# and recommended packages are left out (every R has them in .Library).
# Usage: Rscript tools/minimal-lib.R DEST, with .lib/ on R's library path.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 1L) stop("usage: Rscript tools/minimal-lib.R DEST")
dest <- args[[1L]]

imports <- read.dcf("DESCRIPTION", fields = "Imports")[1L, 1L]
imports <- trimws(sub("\\(.*", "", strsplit(imports, ",")[[1L]]))
want <- c(imports[nzchar(imports)], "knitr", "markdown", "testthat")

db <- installed.packages()
db <- db[!duplicated(db[, "Package"]), , drop = FALSE]  # first on the path
base <- rownames(installed.packages(lib.loc = .Library, priority = c("base", "recommended")))
deps <- tools::package_dependencies(want, db = db, recursive = TRUE,
                                    which = c("Depends", "Imports", "LinkingTo"))
pkgs <- setdiff(unique(c(want, unlist(deps, use.names = FALSE))), base)
missing <- setdiff(pkgs, rownames(db))
if (length(missing))
  stop("not installed: ", paste(missing, collapse = ", "), " (run make deps)")

unlink(dest, recursive = TRUE)
dir.create(dest, recursive = TRUE)
from <- file.path(db[pkgs, "LibPath"], pkgs)
ok <- file.copy(from, dest, recursive = TRUE, copy.date = TRUE)
if (!all(ok)) stop("could not copy: ", paste(pkgs[!ok], collapse = ", "))
cat(sprintf("%s: %d packages (%s)\n", dest, length(pkgs),
            paste(sort(pkgs), collapse = " ")))
