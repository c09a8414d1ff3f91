# Exhaustive optimal partitioning, O(n^2): the objective of the change-point
# search without pruning. A segment [s, e) of positions is admissible when it
# holds at least max(min_length, 1) observations and spans at least
# min_duration; a position other than 0 can start a segment only when the
# best cost up to it is finite. Ties go to the smallest start.
exhaustive_changes <- function(x, boundary_time, min_duration, min_length,
                               penalty, meanvar, sigma2, var_floor) {
  n <- length(x)
  if (n == 0L) return(integer(0))
  cs <- c(0, cumsum(x))
  cq <- c(0, cumsum(x^2))
  seg_cost <- function(s, e) {
    len <- e - s
    sm <- cs[e + 1L] - cs[s + 1L]
    rss <- max(cq[e + 1L] - cq[s + 1L] - sm * sm / len, 0)
    if (meanvar == 0L) return(rss / sigma2)
    v <- if (var_floor > rss / len) var_floor else rss / len
    len * log(v)
  }
  best <- c(-penalty, rep(Inf, n))  # best[p + 1] for position p
  last <- integer(n + 1L)
  for (e in seq_len(n)) {
    for (s in 0:(e - 1L)) {
      if (e - s < min_length) next
      span <- boundary_time[e + 1L] - boundary_time[s + 1L]
      if (!isTRUE(span >= min_duration)) next
      if (s > 0L && !is.finite(best[s + 1L])) next
      total <- best[s + 1L] + seg_cost(s, e) + penalty
      if (!is.na(total) && total < best[e + 1L]) {
        best[e + 1L] <- total
        last[e + 1L] <- s
      }
    }
  }
  if (!is.finite(best[n + 1L])) return(integer(0))
  out <- integer(0)
  p <- last[n + 1L]
  while (p > 0L) {
    out <- c(p, out)
    p <- last[p + 1L]
  }
  out
}

# A series with a few shifts in mean (and, for meanvar, in scale).
shifted_series <- function(n, n_shifts, meanvar = FALSE) {
  at <- sort(sample.int(n, n_shifts))
  level <- cumsum(tabulate(at, n) * stats::rnorm(n, sd = 2))
  scale <- if (meanvar) exp(cumsum(tabulate(at, n) * stats::rnorm(n, sd = 0.7))) else 1
  level + scale * stats::rnorm(n)
}
