# Memory-safety run: the argument sweeps and the routines' edge-case tests
# under valgrind (see `make memcheck`). PELLANDRO_MEMCHECK is set: loops that
# only measure memory growth and tests of peer packages are skipped, and the
# sweeps' "large" value is shorter (tests/testthat/helper-sweep.R).
#
# Left out here: the long loops of random cases that compare a routine with
# its reference form. They repeat, case after case, the lines the tests kept
# here already run once (line coverage of src/ measured with gcov: the same
# lines, to the line, with and without them), and each takes a minute or more
# under valgrind. The whole suite runs them natively.
library(testthat)
# The test files of the native routines run whole (less `left_out`); from the
# files of the exported functions, the argument sweeps and the tests of the
# methods on the sweeps' results (`picked`).
files <- c("routines", "viterbi", "hmm_fb", "pelt", "spark_gls")
picked <- list(
  changes = c("detect_changes() and changes_path() survive the argument sweep",
              "the methods work on a segmentation of the sweep's series"),
  changes_path = "the methods work on a path over the sweep's series",
  hmm = "hmm_decode(), hmm_posterior() and fit_hmm() survive the argument sweep",
  fit_hmm = "the methods work on a fit to the sweep's series",
  intervals = c("gate_control(), interval_loglik() and simulate_intervals() survive the argument sweep",
                "the gate and one evaluation print themselves"),
  fit_intervals = c("fit_intervals() and fit_intervals_many() survive the argument sweep",
                    "the methods work on a fit to the sweep's intervals"),
  many = "fit_intervals_many() prints its table"
)
left_out <- c(
  "the decoded path is the best of all K^T paths",
  "gamma, xi and loglik match enumeration of all K^T paths",
  "results are those of the stepwise recursions (bit for bit on the scalar build)",
  "the search finds the same change points as exhaustive partitioning",
  "the change-in-mean search stays exact over long segments",
  "the change-in-mean search holds starts over long admission windows",
  "the mean-and-variance search stays exact where its dual pruning drops starts",
  "the fit agrees with the full-matrix filter where the arithmetic switches",
  "fewer than two intervals below the cut admit every interval, two admit those two",
  # Valgrind computes long double at double precision and range, where a
  # square of 1e600 overflows; the high-precision reference is slow there.
  "a huge value segments as exhaustive partitioning does in high precision"
)

# A copy of tests/testthat with the chosen files, each without the tests left
# out (the other top-level code of a file stays), helpers and snapshots as
# they are. A name in left_out or picked that matches no test is an error, so
# that a renamed or moved test is not silently run here again or dropped.
src <- "tests/testthat"
dir <- tempfile("memcheck-tests")
dir.create(dir)
file.copy(list.files(src, "^(helper|setup)-.*\\.R$", full.names = TRUE), dir)
if (dir.exists(file.path(src, "_snaps"))) {
  file.copy(file.path(src, "_snaps"), dir, recursive = TRUE)
}
is_test <- function(e) is.call(e) && identical(e[[1L]], as.name("test_that"))
found <- character()
for (f in c(files, names(picked))) {
  path <- file.path(src, paste0("test-", f, ".R"))
  if (!file.exists(path)) stop("no test file ", path, call. = FALSE)
  exprs <- parse(path, keep.source = TRUE)
  refs <- attr(exprs, "srcref")
  text <- character()
  for (i in seq_along(exprs)) {
    if (is_test(exprs[[i]])) {
      desc <- as.character(exprs[[i]][[2L]])
      keep <- if (f %in% files) !desc %in% left_out else desc %in% picked[[f]]
      if (desc %in% c(left_out, picked[[f]])) found <- c(found, desc)
      if (!keep) next
    }
    text <- c(text, as.character(refs[[i]]), "")
  }
  writeLines(text, file.path(dir, basename(path)))
}
unmatched <- setdiff(c(left_out, unlist(picked)), found)
if (length(unmatched)) {
  stop("tests named here that are not in their files: ",
       paste(shQuote(unmatched), collapse = ", "), call. = FALSE)
}

results <- testthat::test_dir(
  dir, package = "Pellandro", load_package = "installed",
  reporter = testthat::SummaryReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE
)
df <- as.data.frame(results)
failed <- sum(df$failed) + sum(df$error)
cat(sprintf("memcheck tests: %d failed (%d expectations, %d tests left out)\n",
            failed, sum(df$nb), length(intersect(found, left_out))))
quit(status = if (failed > 0) 1L else 0L, save = "no")
