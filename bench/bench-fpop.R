# Change in mean against fpopw::Fpop(), side by side: the native search
# alone (Pellandro:::pelt_call()) and detect_changes() as a user calls it
# (sigma2 given, min_length = 1, penalty 2 log n), both against Fpop() on the
# same series and penalty. Rare changes (4 in n) and dense (one every 1000
# observations), n = 1e5, 1e6, 1e7; rounds interleave the three calls and
# the figures are medians over rounds. Every result must give fpopw's
# change points. At n = 1e4, the share of detect_changes() spent outside the
# search (many calls per timing, for resolution).
#
# fpopw's cost is the residual sum of squares, so Pellandro runs with
# sigma2 = 1.
#
#   R_LIBS=.lib Rscript bench/bench-fpop.R [quick]
suppressPackageStartupMessages({
  library(Pellandro)
  library(fpopw)
})

quick <- identical(commandArgs(TRUE), "quick")

series <- function(n, n_segments, seed) {
  set.seed(seed)
  len <- diff(round(seq(0, n, length.out = n_segments + 1)))
  rep(stats::rnorm(n_segments, sd = 2), len) + stats::rnorm(n)
}

elapsed <- function(f, times = 1L) {
  t <- system.time(for (i in seq_len(times)) v <- f())[["elapsed"]]
  list(t = t / times, v = v)
}

run_case <- function(n, density, rounds) {
  n_segments <- if (density == "rare") 5 else n / 1000
  x <- series(n, n_segments, seed = n + n_segments)
  pen <- 2 * log(n)
  bt <- as.numeric(seq(0, n))
  kernel <- function() Pellandro:::pelt_call(x, bt, 0, 1L, pen, 0L, 1, 0)
  user <- function() {
    detect_changes(x, penalty = pen, sigma2 = 1, min_length = 1L)$changepoints
  }
  peer <- function() {
    est <- as.integer(fpopw::Fpop(x, pen)$t.est)
    est[-length(est)]
  }
  times <- if (n <= 1e5) 5L else 1L
  t <- matrix(NA_real_, rounds, 3L)
  for (r in seq_len(rounds)) {
    a <- elapsed(kernel, times); t[r, 1L] <- a$t
    b <- elapsed(user, times); t[r, 2L] <- b$t
    d <- elapsed(peer, times); t[r, 3L] <- d$t
  }
  m <- apply(t, 2L, stats::median)
  data.frame(changes = density, n = n, rounds = rounds,
             kernel_s = m[1L], detect_s = m[2L], fpopw_s = m[3L],
             kernel_ratio = m[1L] / m[3L], detect_ratio = m[2L] / m[3L],
             found = length(a$v),
             identical = identical(a$v, d$v) && identical(b$v, d$v))
}

ns <- if (quick) c(1e5, 1e6) else c(1e5, 1e6, 1e7)
rows <- list()
for (n in ns) for (density in c("rare", "dense")) {
  rounds <- if (n <= 1e5) 11L else if (n <= 1e6) 7L else 3L
  rows[[length(rows) + 1L]] <- run_case(n, density, rounds)
  print(rows[[length(rows)]], row.names = FALSE, digits = 3)
}
res <- do.call(rbind, rows)
cat("\nChange in mean against fpopw::Fpop (seconds, ratios ours / fpopw):\n")
print(res, row.names = FALSE, digits = 3)

# The R side at n = 1e4: detect_changes() over the search alone.
overhead <- function(density, rounds = 11L, times = 50L) {
  n <- 1e4
  n_segments <- if (density == "rare") 5 else n / 1000
  x <- series(n, n_segments, seed = n + n_segments)
  pen <- 2 * log(n)
  bt <- as.numeric(seq(0, n))
  t <- matrix(NA_real_, rounds, 2L)
  for (r in seq_len(rounds)) {
    t[r, 1L] <- elapsed(function()
      Pellandro:::pelt_call(x, bt, 0, 1L, pen, 0L, 1, 0), times)$t
    t[r, 2L] <- elapsed(function()
      detect_changes(x, penalty = pen, sigma2 = 1, min_length = 1L),
      times)$t
  }
  m <- apply(t, 2L, stats::median)
  data.frame(changes = density, n = n, search_ms = 1e3 * m[1L],
             detect_ms = 1e3 * m[2L], r_share = m[2L] / m[1L] - 1)
}
cat("\nR side at n = 1e4 (r_share: detect_changes() / search - 1):\n")
print(do.call(rbind, lapply(c("rare", "dense"), overhead)), row.names = FALSE,
      digits = 3)
