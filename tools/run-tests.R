# Runs the test suite against the installed package and prints a last line
# "N passed, N failed" (expectations). Exits non-zero on any failure or error.
# Snapshot tests are skipped "on CRAN"; this runner is the developers' and CI's.
if (!nzchar(Sys.getenv("NOT_CRAN"))) Sys.setenv(NOT_CRAN = "true")
library(testthat)
# This is the project's own run, not CRAN's: snapshot tests run too.
Sys.setenv(NOT_CRAN = "true")
results <- testthat::test_dir(
  "tests/testthat", package = "Pellandro", load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE, stop_on_warning = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped) - sum(df$warning)
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L, save = "no")
