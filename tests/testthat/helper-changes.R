# References for the change-point search, shared by test-pelt.R (the native
# routine), test-changes.R and test-changes_path.R.

# The cost of one segment `y`: its residual sum of squares over sigma2 for a
# change in mean, or length * log(variance) with the variance held at
# var_floor or above for a change in mean and variance. The sum of squares
# is taken about the segment's mean (two passes), which no offset of the
# data disturbs.
seg_cost <- function(y, cost = "mean", sigma2 = 1, var_floor = 1e-8) {
  rss <- sum((y - mean(y))^2)
  if (cost == "mean") rss / sigma2 else
    length(y) * log(max(var_floor, rss / length(y)))
}

# The change points of the optimal partitioning whose last start before
# each position p is last[p + 1] (none when the whole series is infeasible).
back_track <- function(last, feasible) {
  cps <- integer(0)
  p <- if (feasible) last[length(last)] else 0L
  while (p > 0L) {
    cps <- c(p, cps)
    p <- last[p + 1L]
  }
  cps
}

# Exhaustive optimal partitioning, O(n^2) segments: the objective that the
# search minimises, over every admissible segmentation without pruning.
# Positions and costs as in detect_changes(); `boundary` has n + 1 entries.
# A segment [s, e) of positions is admissible when it holds at least
# max(min_length, 1) observations and spans at least min_duration; a
# position other than 0 can start a segment only when the best cost up to
# it is finite. Ties go to the smallest start. Returns the change points
# (none when no segmentation has a finite cost) and the objective.
exhaustive_changes <- function(x, boundary = seq(0, length(x)), cost = "mean",
                               penalty, min_length = 1L, min_duration = 0,
                               sigma2 = 1, var_floor = 1e-8) {
  n <- length(x)
  best <- c(-penalty, rep(Inf, n))  # best[p + 1] for position p
  last <- integer(n + 1L)
  for (e in seq_len(n)) {
    for (s in 0:(e - 1L)) {
      if (e - s < min_length) next
      if (!isTRUE(boundary[e + 1L] - boundary[s + 1L] >= min_duration)) next
      if (s > 0L && !is.finite(best[s + 1L])) next
      total <- best[s + 1L] + seg_cost(x[(s + 1L):e], cost, sigma2,
                                       var_floor) + penalty
      if (!is.na(total) && total < best[e + 1L]) {
        best[e + 1L] <- total
        last[e + 1L] <- s
      }
    }
  }
  list(changepoints = back_track(last, is.finite(best[n + 1L])),
       objective = best[n + 1L])
}

# The objective of a segmentation recomputed segment by segment with centred
# two-pass sums (each segment's mean, then the squares about it), which no
# offset of the data disturbs.
segment_objective <- function(x, cps, cost = "mean", penalty, sigma2 = 1,
                              var_floor = 1e-8) {
  bounds <- c(0L, cps, length(x))
  total <- 0
  for (k in seq_len(length(bounds) - 1L)) {
    total <- total + seg_cost(x[(bounds[k] + 1L):bounds[k + 1L]], cost,
                              sigma2, var_floor)
  }
  total + penalty * length(cps)
}

# For every number of change points m, the least total cost of a
# segmentation with m change points (segments of at least `min_length`), by
# dynamic programming over the number of segments, and its change points.
best_by_changes <- function(x, cost = "mean", min_length = 1L, sigma2 = 1,
                            var_floor = 1e-8) {
  n <- length(x)
  cost_of <- function(s, e) seg_cost(x[(s + 1L):e], cost, sigma2, var_floor)
  best <- matrix(Inf, n, n + 1L)  # [segments, end + 1]
  from <- matrix(NA_integer_, n, n + 1L)
  for (e in seq_len(n)) if (e >= min_length) best[1L, e + 1L] <- cost_of(0L, e)
  for (k in seq_len(n)[-1L]) for (e in seq_len(n)) for (s in seq_len(e - 1L)) {
    if (e - s < min_length || !is.finite(best[k - 1L, s + 1L])) next
    v <- best[k - 1L, s + 1L] + cost_of(s, e)
    if (v < best[k, e + 1L]) {
      best[k, e + 1L] <- v
      from[k, e + 1L] <- s
    }
  }
  out <- list()
  for (k in which(is.finite(best[, n + 1L]))) {
    cps <- integer(0)
    e <- n
    for (j in k:2L) if (k >= 2L) {
      e <- from[j, e + 1L]
      cps <- c(e, cps)
    }
    out[[length(out) + 1L]] <- list(m = k - 1L, cost = best[k, n + 1L],
                                    changepoints = cps)
  }
  out
}

# The segmentations optimal on an interval of penalties of positive length
# within [lo, hi], from best_by_changes(): list of (changepoints, from, to).
brute_path <- function(best, lo, hi) {
  m <- vapply(best, `[[`, integer(1), "m")
  cost <- vapply(best, `[[`, numeric(1), "cost")
  out <- list()
  for (i in seq_along(best)) {
    more <- m > m[i]
    fewer <- m < m[i]
    from <- max(lo, (cost[i] - cost[more]) / (m[more] - m[i]))
    to <- min(hi, (cost[fewer] - cost[i]) / (m[i] - m[fewer]))
    if (from < to) {
      out[[length(out) + 1L]] <- list(changepoints = best[[i]]$changepoints,
                                      from = from, to = to)
    }
  }
  out[order(-vapply(out, function(o) length(o$changepoints), integer(1)))]
}

# Series with shifts in mean and spread, rounded like recorded data.
change_series <- function(n, n_changes, seed) {
  set.seed(seed)
  cps <- sort(sample(5:(n - 5), n_changes))
  len <- diff(c(0, cps, n))
  mu <- rep(stats::rnorm(n_changes + 1, 0, 2), len)
  s <- rep(stats::runif(n_changes + 1, 0.3, 2), len)
  round(mu + s * stats::rnorm(n), 3)
}

# A series with a few shifts in mean (and, for meanvar, in scale).
shifted_series <- function(n, n_shifts, meanvar = FALSE) {
  at <- sort(sample.int(n, n_shifts))
  level <- cumsum(tabulate(at, n) * stats::rnorm(n, sd = 2))
  scale <- if (meanvar) exp(cumsum(tabulate(at, n) * stats::rnorm(n, sd = 0.7))) else 1
  level + scale * stats::rnorm(n)
}

# exhaustive_changes() and segment_objective() with every segment cost in
# `bits`-bit floating point (Rmpfr). Each observation is exact and so, to
# well within the precision of the comparisons, are prefix sums at 2400 bits
# of squares of 1e600 (X = 1e300): a segment's cost Q - S^2 / L then keeps
# its part at the noise level under any outlier. The objective is returned
# as an mpfr number.
mpfr_sums <- function(x, bits) {
  xm <- Rmpfr::mpfr(x, bits)
  list(s = c(Rmpfr::mpfr(0, bits), cumsum(xm)),
       q = c(Rmpfr::mpfr(0, bits), cumsum(xm * xm)))
}

# Costs of the segments [s, e) for the starts `s` (a vector) and end `e`.
seg_cost_mpfr <- function(sums, s, e, cost, sigma2, var_floor, bits) {
  len <- e - s
  sm <- sums$s[e + 1L] - sums$s[s + 1L]
  rss <- (sums$q[e + 1L] - sums$q[s + 1L]) - sm * sm / len
  if (cost == "mean") return(rss / Rmpfr::mpfr(sigma2, bits))
  v <- rss / len
  floor <- Rmpfr::mpfr(var_floor, bits)
  v[v < floor] <- floor
  len * log(v)
}

exhaustive_changes_mpfr <- function(x, boundary = seq(0, length(x)),
                                    cost = "mean", penalty, min_length = 1L,
                                    min_duration = 0, sigma2 = 1,
                                    var_floor = 1e-8, bits = 2400) {
  n <- length(x)
  sums <- mpfr_sums(x, bits)
  pen <- Rmpfr::mpfr(penalty, bits)
  best <- Rmpfr::mpfr(rep(Inf, n + 1L), bits)  # best[p + 1] for position p
  best[1L] <- -pen
  last <- integer(n + 1L)
  for (e in seq_len(n)) {
    s <- 0:(e - 1L)
    s <- s[e - s >= min_length &
             boundary[e + 1L] - boundary[s + 1L] >= min_duration &
             (s == 0L | is.finite(best[s + 1L]))]
    if (length(s) == 0L) next
    total <- best[s + 1L] + seg_cost_mpfr(sums, s, e, cost, sigma2,
                                          var_floor, bits) + pen
    i <- which(total == min(total))[1L]  # ties to the smallest start
    best[e + 1L] <- total[i]
    last[e + 1L] <- s[i]
  }
  list(changepoints = back_track(last, is.finite(best[n + 1L])),
       objective = best[n + 1L])
}

segment_objective_mpfr <- function(x, cps, cost = "mean", penalty,
                                   sigma2 = 1, var_floor = 1e-8,
                                   bits = 2400) {
  sums <- mpfr_sums(x, bits)
  bounds <- c(0L, cps, length(x))
  k <- seq_len(length(bounds) - 1L)
  total <- Rmpfr::mpfr(penalty, bits) * length(cps)
  for (j in k) {
    total <- total + seg_cost_mpfr(sums, bounds[j], bounds[j + 1L], cost,
                                   sigma2, var_floor, bits)
  }
  total
}
