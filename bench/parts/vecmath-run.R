# One build's half of bench-vecmath.R (run by it, once per build, with that
# build first on R_LIBS). Saves its timings to the file named by the first
# argument.
suppressPackageStartupMessages(library(Pellandro))
args <- commandArgs(trailingOnly = TRUE)
out_file <- args[1]
here <- file.path("bench", "parts")
# The floors compile the package's own vector exp and log in (src/vecmath.cpp).
Sys.setenv(PKG_CPPFLAGS = paste0("-I", shQuote(normalizePath("src"))),
           PKG_LIBS = "-lmvec")
Rcpp::sourceCpp(file.path(here, "vecmath_floor.cpp"), env = globalenv())
Rcpp::sourceCpp(file.path(here, "interval_exp_floor.cpp"), env = globalenv())
build_file <- system.file("math-build", package = "Pellandro")
build <- if (nzchar(build_file)) readLines(build_file) else "scalar"
rounds <- as.integer(Sys.getenv("PELLANDRO_BENCH_ROUNDS", "5"))

timed <- function(f) {
  t0 <- bench::hires_time()
  f()
  as.numeric(bench::hires_time() - t0)
}
# Candidates in turn within each round; medians over the rounds.
run_rounds <- function(cands, rounds) {
  for (f in cands) f()
  tm <- matrix(NA_real_, rounds, length(cands),
               dimnames = list(NULL, names(cands)))
  for (r in seq_len(rounds)) for (nm in names(cands)) tm[r, nm] <- timed(cands[[nm]])
  apply(tm, 2, stats::median)
}

# Forward-backward, T = 1e6: a Gaussian model as in bench-hmm-fb.R.
n_steps <- 1e6
hmm_model <- function(K) {
  set.seed(2024 + K)
  Pi <- matrix(0.02, K, K)
  diag(Pi) <- 1 - 0.02 * (K - 1)
  delta <- rep(1 / K, K)
  means <- seq(-3, 3, length.out = K)
  sds <- rep(c(1, 0.8), length.out = K)
  st <- integer(n_steps)
  st[1] <- 1L
  u <- stats::runif(n_steps)
  cum <- t(apply(Pi, 1, cumsum))
  for (t in 2:n_steps) st[t] <- 1L + sum(u[t] > cum[st[t - 1], ])
  x <- stats::rnorm(n_steps, means[st], sds[st])
  le <- vapply(seq_len(K), function(k) stats::dnorm(x, means[k], sds[k], log = TRUE),
               numeric(n_steps))
  list(x = x, Pi = Pi, delta = delta, means = means, sds = sds, le = le,
       lt = log(Pi), li = log(delta))
}
n_exp <- function(K) 3 * (n_steps - 1) * K^2 + n_steps * K + K
n_log <- function(K) 2 * (n_steps - 1) * K + 1

res <- list(build = build)
for (K in c(2L, 4L, 8L, 16L)) {
  m <- hmm_model(K)
  log_args <- rowSums(exp(m$le - apply(m$le, 1, max)))
  cands <- list(
    fb = function() Pellandro:::hmm_fb_call(m$le, m$lt, m$li),
    scalar_floor = function() {
      scalar_floor(m$le, n_exp(K), FALSE) + scalar_floor(log_args, n_log(K), TRUE)
    },
    vector_floor = function() {
      own_floor(m$le, n_exp(K), FALSE) + own_floor(log_args, n_log(K), TRUE)
    },
    libmvec_floor = function() {
      vector_floor(m$le, n_exp(K), FALSE) + vector_floor(log_args, n_log(K), TRUE)
    }
  )
  if (K <= 4L && requireNamespace("HiddenMarkov", quietly = TRUE)) {
    cands$hm_forwardback <- function() {
      HiddenMarkov::forwardback(m$x, m$Pi, m$delta, "norm",
                                list(mean = m$means, sd = m$sds))
    }
  }
  med <- run_rounds(cands, if (K >= 8L) max(3L, rounds %/% 2L) else rounds)
  got <- Pellandro:::hmm_fb_call(m$le, m$lt, m$li)
  ref <- loglik_long_double(m$le, m$lt, m$li)
  res[[paste0("fb_K", K)]] <- list(
    times = med, loglik = got$loglik,
    loglik_dist = abs((got$loglik - ref[1]) - ref[2]),
    gamma = got$gamma[seq(1, n_steps, by = 997), ], xi = got$xi)
}

# Interval pass, n = 1e5, no diagnostics (the model of bench-interval-fit.R),
# and one fkf() pass on the same model.
set.seed(1)
n <- 1e5
rr <- stats::runif(n, 0.6, 1.2)
par <- list(kappa_p = 0.5, kappa_s = 2, var_ratio = 0.3, noise_rate = 0.01,
            gate_scale = 0.1, gate_power = 2, gate_cut = 3)
fit <- function(rr, return_states = FALSE, gate_power = par$gate_power) {
  Pellandro:::spark_gls_call(rr, par$kappa_p, par$kappa_s, par$var_ratio,
                             par$noise_rate, par$gate_scale, gate_power,
                             par$gate_cut, return_states)
}
ex <- parse(file.path("bench", "bench-interval-fit.R"))
for (e in ex) {
  if (is.call(e) && identical(e[[1]], as.name("<-")) &&
      as.character(e[[2]]) %in% c("terms", "fkf_model")) eval(e)
}
args4 <- as.vector(rbind(-par$kappa_p * rr, -par$kappa_s * rr,
                         -2 * par$kappa_p * rr, -2 * par$kappa_s * rr))
cands <- list(
  pass = function() fit(rr),
  scalar_floor = function() interval_exp_floor(rr, par$kappa_p, par$kappa_s),
  vector_floor = function() own_floor(args4, 4 * n, FALSE)
)
if (requireNamespace("FKF", quietly = TRUE)) {
  mod <- fkf_model(rr)
  cands$fkf <- function() {
    FKF::fkf(a0 = mod$a0, P0 = mod$P0, dt = mod$dt, ct = mod$ct, Tt = mod$Tt,
             Zt = mod$Zt, HHt = mod$HHt, GGt = mod$GGt,
             yt = matrix(rr, 1, length(rr)))
  }
}
med <- run_rounds(cands, 4L * rounds)
res$pass <- list(times = med, value = fit(rr))
# The pass and the floor again, each in a run of calls of its own, as an
# optimiser calls the pass: interleaved with fkf(), whose large allocations
# R hands back to the system, each pass also pays the page faults of its
# 2.4 MB of working storage (3 n doubles).
runs <- 4L * rounds
res$pass_alone <- c(
  pass = stats::median(vapply(seq_len(runs), function(i) timed(cands$pass), 0)),
  scalar_floor = stats::median(vapply(seq_len(runs), function(i) timed(cands$scalar_floor), 0)))
res$fit_intervals <- suppressWarnings(timed(function() fit_intervals(rr)))
res$fit_intervals_former <- suppressWarnings(timed(function() {
  fit_intervals(rr, gate = gate_control(scale = 1, power = 2))
}))

set.seed(7)
res$ulp <- rbind(exp = ulp_error(stats::runif(4e5, -745, 709), FALSE),
                 exp_small = ulp_error(stats::runif(4e5, -20, 0), FALSE),
                 log = ulp_error(10^stats::runif(4e5, -300, 300), TRUE),
                 log_near_1 = ulp_error(stats::runif(4e5, 0.5, 2), TRUE))
saveRDS(res, out_file)
