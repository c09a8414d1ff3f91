# Change-point search on series with a huge value, against the same series
# without it, in one run, alternating, medians over rounds:
#   - min_length 1: one outlier (1e6, 1e10) can form a segment of its own
#     and keeps the searches of series without one (the functional search,
#     linear in n); two fill values take the search by scale;
#   - min_length 2: an outlier forced to share a segment takes the search by
#     scale (pruned, exact costs in three parts), compared with the pruned
#     search on the series without it (the last boundary time nudged down so
#     that the functional search declines: the same pruning, double
#     estimates), on rare changes (4 segments), where pruning does least.
#
#   R_LIBS=.lib Rscript bench/bench-pelt-huge.R [n ...]
suppressPackageStartupMessages(library(Pellandro))
ns <- as.numeric(commandArgs(TRUE))
if (!length(ns)) ns <- c(1e4, 3e4)
rounds <- 3L
search <- function(x, bt, ml) {
  n <- length(x)
  Pellandro:::pelt_call(x, bt, 0, ml, 2 * log(n), 0L, 1, 0)
}
for (n in ns) {
  set.seed(1)
  x <- stats::rnorm(n) + rep(stats::rnorm(4, sd = 2), each = n / 4)
  with <- function(at, v) replace(x, at, v)
  grid <- seq(0, n)
  nudged <- grid
  nudged[n + 1L] <- n - 1 - 1e-9
  cases <- list(
    "ml 1, no outlier" = list(x, grid, 1L),
    "ml 1, 1e6 at 10" = list(with(10, 1e6), grid, 1L),
    "ml 1, 1e10 at 10" = list(with(10, 1e10), grid, 1L),
    "ml 1, two fill values" = list(with(c(10, n / 2), 9.96921e36), grid, 1L),
    "ml 2, no outlier, pruned search" = list(x, nudged, 2L),
    "ml 2, 1e10 at 10, by scale" = list(with(10, 1e10), nudged, 2L)
  )
  times <- matrix(NA_real_, rounds, length(cases),
                  dimnames = list(NULL, names(cases)))
  for (r in seq_len(rounds)) {
    for (k in seq_along(cases)) {
      cs <- cases[[k]]
      times[r, k] <- system.time(search(cs[[1]], cs[[2]], cs[[3]]))[["elapsed"]]
    }
  }
  med <- apply(times, 2, stats::median)
  cat(sprintf("n = %g\n", n))
  print(data.frame(seconds = med,
                   ratio = round(med / med[c(1, 1, 1, 1, 5, 5)], 2)))
}
