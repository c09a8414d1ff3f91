# Installs the R packages that building, checking, testing and the demo need,
# when they are missing, into the library given as the first argument (the
# Makefile passes the repository's .lib/). The lists come from DESCRIPTION:
#
#   Rscript tools/deps.R LIB          Imports and LinkingTo (building, the demo)
#   Rscript tools/deps.R LIB --check  also Suggests (R CMD check, the tests)
#   Rscript tools/deps.R LIB --bench  also Config/Needs/bench (bench/ scripts)
#   Rscript tools/deps.R LIB --docs   also roxygen2 (make docs)
#
# Packages come from the CRAN repository R is configured with
# (getOption("repos")), built from source into LIB. Nothing outside LIB is
# touched, so the same commands work with and without root.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1L]
if (is.na(lib) || startsWith(lib, "--")) stop("usage: Rscript tools/deps.R LIB [--check] [--bench] [--docs]")
flags <- args[-1L]

desc <- read.dcf("DESCRIPTION")
field <- function(name) {
  if (!name %in% colnames(desc)) return(character())
  v <- trimws(strsplit(gsub("\n", " ", desc[1L, name]), ",")[[1L]])
  v <- sub("[ (].*$", "", v)
  v[nzchar(v) & v != "R"]
}
needed <- c(field("Imports"), field("LinkingTo"))
if ("--check" %in% flags || "--bench" %in% flags) needed <- c(needed, field("Suggests"))
if ("--bench" %in% flags) needed <- c(needed, field("Config/Needs/bench"))
if ("--docs" %in% flags) needed <- c(needed, "roxygen2")
needed <- unique(needed)

have <- function(p) nzchar(system.file(package = p, lib.loc = .libPaths()))
missing <- needed[!vapply(needed, have, logical(1))]
if (length(missing) == 0L) quit(save = "no")

repos <- getOption("repos")
cran <- if ("CRAN" %in% names(repos)) repos[["CRAN"]] else ""
if (!nzchar(cran) || identical(cran, "@CRAN@")) {
  stop("no CRAN repository is configured, so missing packages (",
       paste(missing, collapse = ", "), ") cannot be installed.\n",
       "Set one, for example in ~/.Rprofile: ",
       "options(repos = c(CRAN = \"<your CRAN mirror>\")), ",
       "or install them yourself.", call. = FALSE)
}

dir.create(lib, showWarnings = FALSE, recursive = TRUE)
.libPaths(c(lib, .libPaths()))
message("installing dependencies into ", lib, ": ", paste(missing, collapse = " "))
ncpus <- max(1L, parallel::detectCores(logical = FALSE), na.rm = TRUE)
utils::install.packages(missing, lib = lib, Ncpus = ncpus, quiet = TRUE)

# Suggests that need system libraries to build (Rmpfr: GMP and MPFR, for the
# tests' high-precision references) may fail: the tests that use them skip.
optional <- "Rmpfr"
still <- needed[!vapply(needed, have, logical(1))]
if (any(still %in% optional)) {
  message("could not install ", paste(intersect(still, optional), collapse = ", "),
          " (it needs the GMP and MPFR libraries, e.g. libgmp-dev and ",
          "libmpfr-dev); the tests that use it are skipped")
  still <- setdiff(still, optional)
}
if (length(still)) {
  stop("could not install: ", paste(still, collapse = ", "),
       "; see the messages above", call. = FALSE)
}
