# Change-point search: how the time grows with n when changes are rare (4
# changes in n) and dense (one change every 1000 observations), for both
# costs, with fpopw::Fpop (functional pruning, change in mean only) and
# changepoint's PELT (cpt.mean / cpt.meanvar, penalty = "Manual") side by
# side on the same series and penalty (2 log n), measured in one run,
# alternating, medians over repeats. Also the change-in-mean search under a
# minimum length of 5 and under a minimum time span on irregular times,
# which no peer offers.
#
# Cost conventions as in bench-pelt.R: sigma2 = 1 for the mean cost
# (fpopw's and changepoint's cost is the residual sum of squares);
# var_floor = 1e-11 and min_length 2 for the mean-and-variance cost.
# changepoint's rare-change PELT is quadratic and is run only where it
# ends within minutes (columns NA elsewhere).
#
#   R_LIBS=.lib Rscript bench/bench-pelt-growth.R [quick]
suppressPackageStartupMessages({
  library(Pellandro)
  library(changepoint)
  library(fpopw)
})

quick <- identical(commandArgs(TRUE), "quick")

series <- function(n, n_segments, meanvar, seed) {
  set.seed(seed)
  len <- diff(round(seq(0, n, length.out = n_segments + 1)))
  mu <- rep(stats::rnorm(n_segments, sd = 2), len)
  sd <- if (meanvar) rep(exp(stats::rnorm(n_segments, sd = 0.5)), len) else 1
  mu + sd * stats::rnorm(n)
}

timed <- function(f) {
  t <- system.time(v <- f())[["elapsed"]]
  list(t = t, v = v)
}

run_case <- function(n, density, meanvar, reps, with_cp, with_fpopw) {
  n_segments <- if (density == "rare") 5 else n / 1000
  x <- series(n, n_segments, meanvar, seed = n + n_segments + meanvar)
  pen <- 2 * log(n)
  ml <- if (meanvar) 2L else 1L
  bt <- seq(0, n)
  ours <- function() {
    Pellandro:::pelt_call(x, bt, 0, ml, pen, as.integer(meanvar), 1, 1e-11)
  }
  cp <- function() {
    fit <- if (meanvar) {
      cpt.meanvar(x, method = "PELT", penalty = "Manual", pen.value = pen,
                  minseglen = ml)
    } else {
      cpt.mean(x, method = "PELT", penalty = "Manual", pen.value = pen,
               minseglen = ml)
    }
    as.integer(cpts(fit))
  }
  fp <- function() {
    est <- as.integer(fpopw::Fpop(x, pen)$t.est)
    est[-length(est)]
  }
  t_ours <- t_cp <- t_fp <- rep(NA_real_, reps)
  a <- b <- d <- NULL
  for (r in seq_len(reps)) {
    o <- timed(ours); t_ours[r] <- o$t; a <- o$v
    if (with_fpopw) { o <- timed(fp); t_fp[r] <- o$t; d <- o$v }
    if (with_cp) { o <- timed(cp); t_cp[r] <- o$t; b <- o$v }
  }
  data.frame(
    cost = if (meanvar) "meanvar" else "mean", changes = density, n = n,
    reps = reps, pellandro_s = stats::median(t_ours),
    fpopw_s = stats::median(t_fp), changepoint_s = stats::median(t_cp),
    found = length(a),
    same_fpopw = if (with_fpopw) identical(a, d) else NA,
    same_changepoint = if (with_cp) identical(a, b) else NA
  )
}

# The change-in-mean search under constraints, against its own
# unconstrained time on the same series: min_length = 5 (integer times),
# and a minimum span of 5 time units on irregular times (gaps uniform on
# 0.2 .. 1.8).
run_constrained <- function(n, reps) {
  x <- series(n, 5, FALSE, seed = n + 5)
  pen <- 2 * log(n)
  set.seed(n)
  irregular <- c(0, cumsum(stats::runif(n, 0.2, 1.8)))
  runs <- list(
    free = function() Pellandro:::pelt_call(x, seq(0, n), 0, 1L, pen, 0L, 1, 0),
    min_length_5 = function() {
      Pellandro:::pelt_call(x, seq(0, n), 0, 5L, pen, 0L, 1, 0)
    },
    min_span_5 = function() {
      Pellandro:::pelt_call(x, irregular, 5, 1L, pen, 0L, 1, 0)
    }
  )
  out <- lapply(names(runs), function(nm) {
    t <- vapply(seq_len(reps), function(r) timed(runs[[nm]])$t, 0)
    data.frame(n = n, constraint = nm, pellandro_s = stats::median(t),
               found = length(runs[[nm]]()))
  })
  do.call(rbind, out)
}

ns <- if (quick) c(1e4, 1e5, 4e5) else c(1e4, 1e5, 4e5, 1e6, 4e6, 1e7)
cases <- list()
for (n in ns) {
  reps <- if (n <= 1e5) 5 else if (n <= 1e6) 3 else 1
  cases[[length(cases) + 1]] <- list(n, "rare", FALSE, reps, n <= 1e5, TRUE)
  cases[[length(cases) + 1]] <- list(n, "dense", FALSE, reps, n <= 1e6, TRUE)
  # The mean-and-variance search is quadratic when changes are rare.
  if (n <= 4e5) {
    cases[[length(cases) + 1]] <- list(n, "rare", TRUE, reps, n <= 1e5, FALSE)
  }
  if (n <= 1e6) {
    cases[[length(cases) + 1]] <- list(n, "dense", TRUE, reps, n <= 1e6, FALSE)
  }
}
out <- do.call(rbind, lapply(cases, function(cs) do.call(run_case, cs)))
out$vs_fpopw <- out$pellandro_s / out$fpopw_s
out$vs_changepoint <- out$pellandro_s / out$changepoint_s
cat(system("lscpu | grep 'Model name'", intern = TRUE), "\n")
print(out, digits = 3, row.names = FALSE)

cons <- do.call(rbind, lapply(if (quick) c(1e5) else c(1e5, 1e6, 1e7),
                              function(n) run_constrained(n, if (n <= 1e6) 3 else 1)))
print(cons, digits = 3, row.names = FALSE)
