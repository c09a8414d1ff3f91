# Memory-safety run: the argument sweep and the routines' edge-case tests
# under valgrind (see `make memcheck`). Loops that only measure memory growth
# are skipped here (PELLANDRO_MEMCHECK is set), the rest runs as in the suite.
library(testthat)
files <- c("sweep", "routines", "viterbi", "hmm-fb", "pelt", "interval-fit")
files <- files[file.exists(file.path("tests/testthat", paste0("test-", files, ".R")))]
results <- testthat::test_dir(
  "tests/testthat", package = "Pellandro", load_package = "installed",
  filter = paste0("^(", paste(files, collapse = "|"), ")$"),
  reporter = testthat::SummaryReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("memcheck tests: %d failed\n", failed))
quit(status = if (failed > 0) 1L else 0L, save = "no")
