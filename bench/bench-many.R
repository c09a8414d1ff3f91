# Many series on several cores: detect_changes_many() and fit_hmm_many() on
# 1000 series of 1e4 observations (a few level changes in unit noise, around
# an offset of 100), under plan(sequential) and plan(multisession) with 4
# workers, rounds interleaved; reported: the median time of each, the gain
# (sequential / multisession), and the size of the result as it travels
# back (serialized bytes per series). The tables are checked identical
# under both plans.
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
series <- lapply(seq_len(n_series), function(i) {
  levels <- rep(cumsum(c(0, rnorm(4, 0, 2))), length.out = n)
  100 + sort(rep_len(seq_len(5), n)) + rnorm(n) +
    levels[sort(rep_len(seq_len(5), n))]
})
names(series) <- sprintf("s%04d", seq_len(n_series))

jobs <- list(
  changes = function() detect_changes_many(series, cost = "mean"),
  hmm = function() fit_hmm_many(series, n_states = 2, n_starts = 1, seed = 1)
)
if (job != "both") jobs <- jobs[job]

out <- list()
for (j in names(jobs)) {
  t_seq <- t_par <- numeric(rounds)
  for (r in seq_len(rounds)) {
    plan(sequential)
    t_seq[r] <- system.time(a <- jobs[[j]]())[["elapsed"]]
    plan(multisession, workers = 4)
    invisible(value(future(NULL)))  # the workers are up before the clock
    t_par[r] <- system.time(b <- jobs[[j]]())[["elapsed"]]
    plan(sequential)
  }
  same <- identical(a$estimates, b$estimates)
  out[[j]] <- data.frame(
    job = j, series = n_series, n = n,
    sequential_s = stats::median(t_seq), multisession4_s = stats::median(t_par),
    gain = stats::median(t_seq) / stats::median(t_par),
    kb_per_series = length(serialize(a$fits, NULL)) / n_series / 1024,
    tables_identical = same)
}
print(do.call(rbind, out), row.names = FALSE, digits = 3)
