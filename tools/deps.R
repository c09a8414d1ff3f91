# Installs the R packages that building, testing and the demo need, when they
# are missing. Debian's prebuilt r-cran-* packages are used when running as
# root on a Debian-like system; anything else comes from CRAN.
#
#   Rscript tools/deps.R          packages the package itself needs
#   Rscript tools/deps.R --peers  also the peer packages that tests and
#                                 benchmarks compare against
args <- commandArgs(trailingOnly = TRUE)
needed <- c("Rcpp", "testthat")
peers <- c("bench", "changepoint", "FKF", "HiddenMarkov", "future", "future.apply")
if ("--peers" %in% args) needed <- c(needed, peers)

have <- function(p) nzchar(system.file(package = p))
missing <- needed[!vapply(needed, have, logical(1))]
if (length(missing) == 0L) quit(save = "no")

is_root <- identical(Sys.info()[["effective_user"]], "root")
if (is_root && nzchar(Sys.which("apt-get"))) {
  deb <- paste0("r-cran-", tolower(missing))
  candidates <- function() deb[vapply(deb, function(d) {
    out <- suppressWarnings(system2("apt-cache", c("policy", d), stdout = TRUE,
                                    stderr = FALSE))
    any(grepl("Candidate:", out)) && !any(grepl("Candidate: \\(none\\)", out))
  }, logical(1))]
  known <- candidates()
  if (length(known) < length(deb)) {
    system2("apt-get", c("update", "-qq"))
    known <- candidates()
  }
  if (length(known)) {
    message("Installing from Debian: ", paste(known, collapse = " "))
    Sys.setenv(DEBIAN_FRONTEND = "noninteractive")
    system2("apt-get", c("install", "-y", "-qq", "--no-install-recommends", known),
            stdout = FALSE)
  }
  missing <- missing[!vapply(missing, have, logical(1))]
}
if (length(missing)) {
  lib <- .libPaths()[1L]
  if (file.access(lib, 2L) != 0L) {
    lib <- file.path(getwd(), ".lib")
    dir.create(lib, showWarnings = FALSE)
  }
  message("Installing from CRAN into ", lib, ": ", paste(missing, collapse = " "))
  utils::install.packages(missing, lib = lib, repos = "https://cloud.r-project.org",
                          Ncpus = max(1L, parallel::detectCores() - 0L))
}
still <- needed[!vapply(needed, have, logical(1))]
still <- setdiff(still, if (!"--peers" %in% args) character() else peers)
if (length(still)) stop("could not install: ", paste(still, collapse = ", "))
