# Many series on several cores: detect_changes_many() and fit_hmm_many() on
# 1000 series of 1e4 observations (a few level changes in unit noise, around
# an offset of 100), under plan(sequential) and plan(multisession) with 4
# workers, rounds interleaved; reported: the median time of each, the gain
# (sequential / multisession), the serialized size per series of the fits
# in the result (result_kb) and of what a worker sends back (back_kb). The
# tables are checked identical under both plans.
#
#   R_LIBS=.lib Rscript bench/bench-many.R [n_series] [n] [rounds] [job]
#   (job: "changes", "hmm" or "both", the default)
suppressPackageStartupMessages({
  library(Pellandro)
  library(future)
})
options(pellandro.progress = FALSE)
args <- commandArgs(TRUE)
n_series <- if (length(args) >= 1L) as.integer(args[1L]) else 1000L
n <- if (length(args) >= 2L) as.numeric(args[2L]) else 1e4
rounds <- if (length(args) >= 3L) as.integer(args[3L]) else 3L
job <- if (length(args) >= 4L) args[4L] else "both"

set.seed(1)
segment <- sort(rep_len(seq_len(5), n))
series <- lapply(seq_len(n_series), function(i)
  100 + cumsum(c(0, rnorm(4, 0, 2)))[segment] + rnorm(n))
names(series) <- sprintf("s%04d", seq_len(n_series))

jobs <- list(
  changes = function() detect_changes_many(series, cost = "mean"),
  # One of the 1000 fits stops at max_iter; its warning is in the table.
  hmm = function() suppressWarnings(
    fit_hmm_many(series, n_states = 2, n_starts = 1, seed = 1),
    classes = "pellandro_warning_many")
)
if (job != "both") jobs <- jobs[job]

# What a worker sends back per series: the fit without the copies of the
# series that the caller makes again from the list.
back <- function(m) {
  lapply(seq_along(m$fits), function(i)
    Pellandro:::without_series(list(fit = m$fits[[i]]), series[[i]]))
}

out <- list()
for (j in names(jobs)) {
  t_seq <- t_par <- numeric(rounds)
  for (r in seq_len(rounds)) {
    plan(sequential)
    t_seq[r] <- system.time(a <- jobs[[j]]())[["elapsed"]]
    plan(multisession, workers = 4)
    # The workers are up, with Pellandro loaded, before the clock starts.
    invisible(value(lapply(1:4, function(i)
      future(loadNamespace("Pellandro"), seed = FALSE))))
    t_par[r] <- system.time(b <- jobs[[j]]())[["elapsed"]]
    plan(sequential)
  }
  same <- identical(a$estimates, b$estimates)
  out[[j]] <- data.frame(
    job = j, series = n_series, n = n,
    sequential_s = stats::median(t_seq), multisession4_s = stats::median(t_par),
    gain = stats::median(t_seq) / stats::median(t_par),
    result_kb = length(serialize(a$fits, NULL)) / n_series / 1024,
    back_kb = length(serialize(back(a), NULL)) / n_series / 1024,
    tables_identical = same)
}
print(do.call(rbind, out), row.names = FALSE, digits = 3)
