# One build's results on 10,000 random hidden-Markov models and 2,000
# interval fits (run by bench-vecmath.R once per build); saved to the file
# named by the first argument. Sizes up to T = 1000, entries that include
# -Inf, NaN, +Inf and operands of magnitude up to 1e4.
suppressPackageStartupMessages(library(Pellandro))
out_file <- commandArgs(trailingOnly = TRUE)[1]
set.seed(16)
hmm <- vector("list", 10000)
for (i in seq_along(hmm)) {
  n_steps <- round(10^stats::runif(1, 0, 3))
  K <- sample(1:6, 1)
  scale <- 10^stats::runif(1, -1, 4)
  le <- matrix(-abs(stats::rnorm(n_steps * K, sd = scale)), n_steps, K)
  tr <- matrix(stats::rexp(K * K), K)
  lt <- log(tr / rowSums(tr))
  li <- log(prop.table(stats::rexp(K)))
  if (i %% 4 == 0) {
    hit <- stats::runif(length(le)) < 0.05
    le[hit] <- sample(c(-Inf, NaN, Inf, 700, -700, 1e4), sum(hit), TRUE)
    lt[stats::runif(K * K) < 0.2] <- -Inf
  }
  hmm[[i]] <- Pellandro:::hmm_fb_call(le, lt, li)
}
# Each interval fit twice on the same arguments: with the diagnostics (the
# full record of the pass) and without them (the fast form of the pass that
# the fits' evaluations use).
fits <- vector("list", 2000)
fast <- vector("list", 2000)
for (i in seq_along(fits)) {
  n <- round(10^stats::runif(1, 0.3, 3))
  rr <- stats::rexp(n, 1 / 10^stats::runif(1, -2, 2))
  m <- mean(rr)
  args <- list(
    rr, 10^stats::runif(1, -2, 1) / m, 10^stats::runif(1, -2, 1) / m,
    10^stats::runif(1, -2, 2), 10^stats::runif(1, -3, 1) * m,
    stats::runif(1, 0.05, 0.5), sample(c(1, 1.5, 2, 3, 16), 1),
    stats::runif(1, 1, 4))
  fits[[i]] <- do.call(Pellandro:::spark_gls_call, c(args, TRUE))
  fast[[i]] <- do.call(Pellandro:::spark_gls_call, c(args, FALSE))
}
saveRDS(list(hmm = hmm, fits = fits, fast = fast), out_file)
