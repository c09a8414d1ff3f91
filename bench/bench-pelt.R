# Change-point search: Pellandro's PELT against changepoint's cpt.mean() and
# cpt.meanvar() (method = "PELT", penalty = "Manual") on the same series with
# the same penalty and minimum segment length, measured side by side in one
# run, alternating, with medians over repeats.
#
# Cost conventions. changepoint's mean cost is the residual sum of squares
# (unit variance), so Pellandro runs with sigma2 = 1 on the same series. Its
# mean-and-variance cost is n log(sigma2_hat) plus n (log(2 pi) + 1), a
# constant over segmentations, with sigma2_hat floored at 1e-11 only when it
# is <= 0; Pellandro runs with var_floor = 1e-11, which never binds on these
# continuous series. The penalty is 2 log(n) for both; minseglen and
# min_length are 1 (mean) and 2 (meanvar).
#
#   R_LIBS=.lib Rscript bench/bench-pelt.R
suppressPackageStartupMessages({
  library(Pellandro)
  library(changepoint)
})

series <- function(n, n_segments, meanvar, seed) {
  set.seed(seed)
  len <- diff(round(seq(0, n, length.out = n_segments + 1)))
  mu <- rep(stats::rnorm(n_segments, sd = 2), len)
  sd <- if (meanvar) rep(exp(stats::rnorm(n_segments, sd = 0.5)), len) else 1
  mu + sd * stats::rnorm(n)
}

# The penalised cost of a segmentation under Pellandro's convention, in
# double precision: enough to tell which of two segmentations is better.
objective <- function(x, changes, pen, meanvar, var_floor = 1e-11) {
  bounds <- c(0L, changes, length(x))
  cost <- 0
  for (k in seq_len(length(bounds) - 1L)) {
    seg <- x[(bounds[k] + 1L):bounds[k + 1L]]
    rss <- sum((seg - mean(seg))^2)
    cost <- cost + if (meanvar) {
      length(seg) * log(max(rss / length(seg), var_floor))
    } else {
      rss
    }
  }
  cost + pen * length(changes)
}

run_case <- function(n, n_segments, meanvar, reps) {
  x <- series(n, n_segments, meanvar, seed = n + n_segments + meanvar)
  pen <- 2 * log(n)
  ml <- if (meanvar) 2L else 1L
  ours <- function() {
    Pellandro:::pelt_call(x, seq(0, n), 0, ml, pen, as.integer(meanvar), 1,
                          1e-11)
  }
  theirs <- function() {
    fit <- if (meanvar) {
      cpt.meanvar(x, method = "PELT", penalty = "Manual", pen.value = pen,
                  minseglen = ml)
    } else {
      cpt.mean(x, method = "PELT", penalty = "Manual", pen.value = pen,
               minseglen = ml)
    }
    as.integer(cpts(fit))
  }
  t_ours <- t_theirs <- numeric(reps)
  for (r in seq_len(reps)) {
    t_ours[r] <- system.time(a <- ours())[["elapsed"]]
    t_theirs[r] <- system.time(b <- theirs())[["elapsed"]]
  }
  data.frame(
    cost = if (meanvar) "meanvar" else "mean", n = n,
    changes_true = n_segments - 1L, reps = reps,
    pellandro_s = stats::median(t_ours), changepoint_s = stats::median(t_theirs),
    ratio = stats::median(t_theirs) / stats::median(t_ours),
    found_pellandro = length(a), found_changepoint = length(b),
    identical = identical(a, b),
    differ = length(union(setdiff(a, b), setdiff(b, a))),
    # > 0: changepoint's segmentation costs more than Pellandro's.
    excess = objective(x, b, pen, meanvar) - objective(x, a, pen, meanvar)
  )
}

cases <- list(
  list(1e5, 100, FALSE, 5), list(1e5, 100, TRUE, 5),
  list(1e6, 1000, FALSE, 3), list(1e6, 1000, TRUE, 3),
  list(1e5, 5, FALSE, 3), list(1e5, 5, TRUE, 3)
)
out <- do.call(rbind, lapply(cases, function(cs) do.call(run_case, cs)))
cat(system("lscpu | grep 'Model name'", intern = TRUE), "\n")
print(out, digits = 3, row.names = FALSE)
