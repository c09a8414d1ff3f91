# Memory of simulate_intervals() and changes_path() against the size of
# their results. Peak memory is R's own count of the most heap it held
# (gc()'s "max used", reset before each call), less what was held before
# the call; the target is at most four times the result plus a fixed 64 MB.
# changes_path() keeps one fit per penalty: each holds the series and its
# times, shared between the fits, so the path costs little beyond one fit.
#
#   R_LIBS=.lib Rscript bench/bench-simulate.R
suppressPackageStartupMessages(library(Pellandro))

peak_mb <- function(expr) {
  gc(reset = TRUE)
  before <- sum(gc()[, 2L])
  gc(reset = TRUE)
  t <- system.time(value <- force(expr))[["elapsed"]]
  peak <- sum(gc()[, 6L]) - before
  list(value = value, peak = peak, seconds = t)
}

p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
cat("simulate_intervals(): peak memory against the result\n")
cat(sprintf("%9s %11s %9s %12s %9s\n", "n", "result MB", "peak MB",
            "4 x + 64 MB", "seconds"))
for (n in c(2e4, 2e5, 1e6)) {
  r <- peak_mb(simulate_intervals(n, p, nu0 = 1, sig2 = 0.04, seed = 1))
  out <- as.numeric(object.size(r$value)) / 2^20
  cat(sprintf("%9d %11.1f %9.1f %12.1f %9.1f\n", as.integer(n), out, r$peak,
              4 * out + 64, r$seconds))
  rm(r)
}

cat("\nchanges_path(): peak memory against one fit (41 penalties)\n")
cat(sprintf("%9s %12s %11s %9s\n", "n", "one fit MB", "path MB", "seconds"))
# A change every 500 observations keeps each search fast (few candidates
# survive the pruning), so the path's memory is what is measured.
for (n in c(1e5, 1e6)) {
  set.seed(1)
  x <- rnorm(n) + rep(rnorm(n / 500, sd = 3), each = 500)
  one <- peak_mb(detect_changes(x))
  path <- peak_mb(changes_path(x))
  cat(sprintf("%9d %12.1f %11.1f %9.1f\n", as.integer(n), one$peak, path$peak,
              path$seconds))
  rm(one, path)
}
