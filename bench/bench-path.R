# Exact penalty path: Pellandro's changes_path(penalty_range = ) against
# changepoint's CROPS (penalty = "CROPS", method = "PELT") on the daily log
# returns of the DAX (EuStockMarkets), penalties 5 to 200, and against the
# grid form at 41 penalties over the same range; then on simulated series of
# n = 1e4 and 1e5 (see "Simulated series" below), and the share of a path's
# time spent outside its searches. Cost conventions as in
# bench-pelt.R: the mean cost runs on the series scaled to unit variance with
# sigma2 = 1 and min_length 1; the mean-and-variance cost with min_length 2
# and var_floor = 1e-11 (it never binds on these returns).
#
# Reported per cost: the number of segmentations each finds, the median time
# of each, and the largest gap between the two lower envelopes
# min_s (C_s + beta m_s) over 2000 penalties (negative: Pellandro's envelope
# lies below changepoint's, so changepoint missed a better segmentation).
#
#   R_LIBS=.lib Rscript bench/bench-path.R            # all
#   R_LIBS=.lib Rscript bench/bench-path.R dax        # the DAX table only
#   R_LIBS=.lib Rscript bench/bench-path.R sim quick  # simulated, n = 1e4
#   R_LIBS=.lib Rscript bench/bench-path.R default    # the default range
suppressPackageStartupMessages({
  library(Pellandro)
  library(changepoint)
})

r <- as.numeric(diff(log(EuStockMarkets[, "DAX"])))
range_pen <- c(5, 200)
betas <- exp(seq(log(range_pen[1]), log(range_pen[2]), length.out = 2000))

seg_cost <- function(x, cps, meanvar) {
  b <- c(0L, cps, length(x))
  sum(vapply(seq_len(length(b) - 1L), function(k) {
    y <- x[(b[k] + 1L):b[k + 1L]]
    rss <- sum((y - mean(y))^2)
    if (meanvar) length(y) * log(max(rss / length(y), 1e-11)) else rss
  }, numeric(1)))
}

envelope <- function(cost, m) vapply(betas, function(b) min(cost + b * m), 1)

run <- function(meanvar) {
  x <- if (meanvar) r else r / stats::sd(r)
  ml <- if (meanvar) 2L else 1L
  ours <- function() {
    if (meanvar) {
      changes_path(x, penalty_range = range_pen, cost = "meanvar",
                   min_length = ml, var_floor = 1e-11)
    } else {
      changes_path(x, penalty_range = range_pen, sigma2 = 1, min_length = ml)
    }
  }
  theirs <- function() {
    utils::capture.output(out <- if (meanvar) {
      cpt.meanvar(x, penalty = "CROPS", pen.value = range_pen, method = "PELT",
                  minseglen = ml)
    } else {
      cpt.mean(x, penalty = "CROPS", pen.value = range_pen, method = "PELT",
               minseglen = ml)
    })
    out
  }
  t_ours <- t_theirs <- numeric(5)
  for (i in 1:5) {
    t_ours[i] <- system.time(p <- ours())[["elapsed"]]
    t_theirs[i] <- system.time(cr <- theirs())[["elapsed"]]
  }
  full <- cpts.full(cr)
  segs <- lapply(seq_len(nrow(full)), function(i) {
    v <- full[i, ]
    as.integer(v[!is.na(v)])
  })
  gap <- envelope(p$path$cost, p$path$n_changes) -
    envelope(vapply(segs, function(s) seg_cost(x, s, meanvar), 1), lengths(segs))
  grid <- if (meanvar) {
    changes_path(x, penalties = betas[seq(1, 2000, length.out = 41)],
                 cost = "meanvar", min_length = ml, var_floor = 1e-11)
  } else {
    changes_path(x, penalties = betas[seq(1, 2000, length.out = 41)],
                 sigma2 = 1, min_length = ml)
  }
  data.frame(cost = if (meanvar) "meanvar" else "mean",
             exact_segmentations = nrow(p$path),
             grid41_segmentations = length(unique(grid$changepoints)),
             crops_segmentations = length(segs),
             exact_s = stats::median(t_ours), crops_s = stats::median(t_theirs),
             envelope_gap_max = max(gap), envelope_gap_min = min(gap))
}

args <- commandArgs(TRUE)
if (!length(args) || "dax" %in% args) {
  print(rbind(run(FALSE), run(TRUE)), row.names = FALSE, digits = 4)
}

# Simulated series: n observations around 100 with a change every n / 10 (a
# level step of sd 1, and under meanvar a log-sd step of sd 0.5), penalties
# from log(n) to 10 log(n) (mean; 1.5 log(n) to 15 log(n) for meanvar: half
# to five times BIC). Medians of `rounds` interleaved runs (3 at 1e4, 1 at
# 1e5). `r_share` is the time of the path outside its searches (the native
# routine's calls) over the time of the searches, median of traced runs.
simulated <- function(n, meanvar, rounds) {
  set.seed(7)
  k <- 10L
  seg <- rep(seq_len(k), each = n / k)
  x <- 100 + cumsum(c(0, rnorm(k - 1L)))[seg] +
    rnorm(n) * (if (meanvar) exp(rnorm(k, 0, 0.5))[seg] else 1)
  rng <- if (meanvar) c(1.5, 15) * log(n) else c(1, 10) * log(n)
  ours <- function() {
    if (meanvar) {
      changes_path(x, penalty_range = rng, cost = "meanvar", min_length = 2L,
                   var_floor = 1e-11)
    } else {
      changes_path(x, penalty_range = rng, sigma2 = 1, min_length = 1L)
    }
  }
  theirs <- function() {
    utils::capture.output(out <- if (meanvar) {
      cpt.meanvar(x, penalty = "CROPS", pen.value = rng, method = "PELT",
                  minseglen = 2L)
    } else {
      cpt.mean(x, penalty = "CROPS", pen.value = rng, method = "PELT",
               minseglen = 1L)
    })
    out
  }
  t_ours <- t_theirs <- numeric(rounds)
  for (i in seq_len(rounds)) {
    t_ours[i] <- system.time(p <- ours())[["elapsed"]]
    t_theirs[i] <- system.time(cr <- theirs())[["elapsed"]]
  }
  # The time inside the native routine, through a traced copy of its caller
  # (Sys.time(), finer than proc.time()), median of `rounds` + 2 runs.
  ns <- asNamespace("Pellandro")
  inner <- 0
  orig <- ns$pelt_call
  utils::assignInNamespace("pelt_call", function(...) {
    t0 <- Sys.time()
    on.exit(inner <<- inner + as.numeric(Sys.time() - t0, units = "secs"))
    orig(...)
  }, "Pellandro")
  share <- vapply(seq_len(rounds + 2L), function(i) {
    inner <<- 0
    t0 <- Sys.time()
    ours()
    total <- as.numeric(Sys.time() - t0, units = "secs")
    (total - inner) / inner
  }, numeric(1))
  utils::assignInNamespace("pelt_call", orig, "Pellandro")
  data.frame(cost = if (meanvar) "meanvar" else "mean", n = n,
             exact_segmentations = nrow(p$path),
             crops_segmentations = nrow(cpts.full(cr)),
             exact_s = stats::median(t_ours), crops_s = stats::median(t_theirs),
             crops_over_exact = stats::median(t_theirs) / stats::median(t_ours),
             r_share = stats::median(share))
}
if (!length(args) || "sim" %in% args) {
  sizes <- if ("quick" %in% args) 1e4 else c(1e4, 1e5)
  tab <- do.call(rbind, lapply(sizes, function(n) rbind(
    simulated(n, FALSE, if (n <= 1e4) 3L else 1L),
    simulated(n, TRUE, if (n <= 1e4) 3L else 1L))))
  print(tab, row.names = FALSE, digits = 3)
}

# The default range at n = 2e4 (mean cost, default sigma2): pure noise and
# 20 level steps of sd 2, the number of segmentations, the time of
# changes_path(x) and whether its range holds detect_changes()'s penalty.
if (!length(args) || "default" %in% args) {
  set.seed(1)
  n <- 2e4
  xs <- list(noise = 100 + rnorm(n),
             steps = 100 + rnorm(n) + rep(rnorm(20, 0, 2), each = n / 20))
  tab <- do.call(rbind, lapply(names(xs), function(nm) {
    t <- system.time(p <- changes_path(xs[[nm]]))[["elapsed"]]
    bic <- 2 * log(n)
    data.frame(series = nm, n = n, range_lo = p$penalty_range[1],
               range_hi = p$penalty_range[2], segmentations = nrow(p$path),
               most_changes = max(p$path$n_changes), time_s = t,
               holds_bic = p$penalty_range[1] <= bic &&
                 bic <= p$penalty_range[2],
               select_is_detect = identical(
                 select_changes(p)$changepoints,
                 detect_changes(xs[[nm]])$changepoints))
  }))
  print(tab, row.names = FALSE, digits = 3)
}
