# What one EM iteration of fit_hmm() costs against one hmm_posterior() call
# of the same size, and the time of a whole five-state fit.
#
#   R_LIBS=.lib Rscript bench/bench-hmm-em.R   # PELLANDRO_BENCH_ROUNDS, default 9
#   PELLANDRO_BENCH_FULL=0 skips the whole five-state fit (minutes).
#
# Then, on real series, where EM stops under the current rule (a rise below
# tol * (1 + |log-likelihood|) of the standardised series) and where the
# former rule (the same on the log-likelihood of x, which depends on its
# units) stopped, read off one long EM path from the deterministic start;
# and the iterations of a fit in three units.
#
# One iteration (an E-step and an M-step) is measured as the difference
# between fits of up to 21 and of 1 E-steps from the same (single,
# deterministic) start, divided by the number of M-steps the longer one ran:
# the standardising, the start, the final Viterbi decoding and the warnings
# cancel. The states overlap, so that EM does not converge within 21 steps.
# hmm_posterior() runs on a log emission matrix of the same T x K, with the
# model's transitions, in the same rounds; the ratio is the median of the
# per-round ratios.
suppressPackageStartupMessages(library(Pellandro))

rounds <- as.integer(Sys.getenv("PELLANDRO_BENCH_ROUNDS", "9"))
full <- Sys.getenv("PELLANDRO_BENCH_FULL", "1") != "0"
n <- 1e5

model <- function(k) {
  tr <- matrix(0.02 / (k - 1), k, k)
  diag(tr) <- 0.98
  list(mean = seq(-1.5, 1.5, length.out = k), sd = rep(1, k), transition = tr)
}
series <- function(k, seed) {
  m <- model(k)
  set.seed(seed)
  s <- integer(n)
  s[1] <- sample.int(k, 1)
  for (t in 2:n) s[t] <- sample.int(k, 1, prob = m$transition[s[t - 1], ])
  rnorm(n, m$mean[s], m$sd[s])
}

elapsed <- function(expr) {
  gc(FALSE)
  t0 <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - t0
}

fit_iters <- function(y, k, iters) {
  suppressWarnings(fit_hmm(y, k, n_starts = 1, max_iter = iters, tol = 1e-300))
}

cat(sprintf("Pellandro %s, n = %g, %d rounds\n",
            utils::packageVersion("Pellandro"), n, rounds))
rows <- list()
for (k in c(2L, 5L)) {
  y <- series(k, seed = k)
  m <- model(k)
  le <- sapply(seq_len(k), function(j) dnorm(y, m$mean[j], m$sd[j], log = TRUE))
  lt <- log(m$transition)
  li <- log(rep(1 / k, k))
  per_iter <- post <- numeric(rounds)
  for (r in seq_len(rounds)) {
    long <- NULL
    t21 <- elapsed(long <- fit_iters(y, k, 21L))
    t1 <- elapsed(fit_iters(y, k, 1L))
    per_iter[r] <- (t21 - t1) / (long$iterations - 1L)
    post[r] <- elapsed(hmm_posterior(le, lt, li))
  }
  rows[[length(rows) + 1L]] <- data.frame(
    K = k, steps = long$iterations, iteration_ms = round(median(per_iter) * 1e3, 1),
    hmm_posterior_ms = round(median(post) * 1e3, 1),
    ratio = round(median(per_iter / post), 2))
}
cat("\nOne EM iteration against one hmm_posterior() of the same size:\n")
print(do.call(rbind, rows), row.names = FALSE)

cat("\nStopping rules on one EM path (first start, tol = 1e-8):\n")
dax <- diff(log(EuStockMarkets[, "DAX"]))
real <- list(Nile = list(Nile, 2), Nile = list(Nile, 3),
             `log lynx` = list(log(lynx), 2), `log lynx` = list(log(lynx), 3),
             DAX = list(dax, 2), DAX = list(dax, 3))
rule_rows <- list()
for (i in seq_along(real)) {
  x <- as.numeric(real[[i]][[1]])
  k <- real[[i]][[2]]
  f <- suppressWarnings(fit_hmm(x, k, n_starts = 1, tol = 1e-300,
                                max_iter = 5000))
  p <- f$loglik_path
  log_jac <- length(x) * Pellandro:::robust_scale(x)$log_scale
  rise <- diff(p)
  prev <- p[-length(p)]
  stop_at <- function(done) which(c(FALSE, done))[1L]
  former <- stop_at(rise < 1e-8 * (1 + abs(prev)))
  current <- stop_at(rise < 1e-8 * (1 + abs(prev + log_jac)))
  rule_rows[[i]] <- data.frame(
    series = names(real)[i], K = k, former_iter = former,
    current_iter = current, loglik_gain = signif(p[current] - p[former], 3),
    left_to_limit = signif(max(p) - p[current], 3))
}
print(do.call(rbind, rule_rows), row.names = FALSE)
cat("iterations of fit_hmm(d * a, 2, n_starts = 1), a = 1, 1e-6, 1e-170:",
    sapply(c(1, 1e-6, 1e-170), function(a)
      fit_hmm(dax * a, 2, n_starts = 1)$iterations), "\n")

if (full) {
  # E-steps over all starts, counted by wrapping the routine (the count
  # costs nothing beside an E-step).
  ns <- asNamespace("Pellandro")
  fb_call <- ns$hmm_fb_call
  e_steps <- 0L
  unlockBinding("hmm_fb_call", ns)
  assign("hmm_fb_call", function(...) {
    e_steps <<- e_steps + 1L
    fb_call(...)
  }, envir = ns)
  y <- series(5L, seed = 5L)
  fit <- NULL
  secs <- elapsed(fit <- suppressWarnings(fit_hmm(y, 5, seed = 1)))
  assign("hmm_fb_call", fb_call, envir = ns)
  cat(sprintf(paste0(
    "\nfit_hmm(y, 5), n = %g, five starts: %.1f s, %d E-steps in all ",
    "(%.1f ms each); kept start %d iterations (converged: %s), ",
    "log-likelihood %.4f\nstarts: %s\n"),
    n, secs, e_steps, secs / e_steps * 1e3, fit$iterations, fit$converged,
    fit$loglik, paste(format(fit$start_loglik, nsmall = 2), collapse = ", ")))
}
