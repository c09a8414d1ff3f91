# The interval fit (one call, n = 1e5 intervals, no diagnostics) against a
# loop that only makes the same exp() calls (four per interval), and against
# FKF's fkf() on the same model written with time-varying arrays.
library(Pellandro)
Rcpp::sourceCpp(file.path("bench", "parts", "interval_exp_floor.cpp"))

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

# Other jobs share the machine: five rounds, medians of each.
rounds <- lapply(1:5, function(r) {
  res <- bench::mark(
    fit = fit(rr),
    fit_power_1.5 = fit(rr, gate_power = 1.5),
    exp_floor = interval_exp_floor(rr, par$kappa_p, par$kappa_s),
    min_iterations = 30, check = FALSE, filter_gc = FALSE
  )
  stats::setNames(as.numeric(res$median), as.character(res$expression))
})
med <- apply(do.call(rbind, rounds), 2, stats::median)
cat(sprintf("n = %d, medians of 5 rounds: fit %.2f ms (%.1f ns/interval), ",
            n, med[["fit"]] * 1e3, med[["fit"]] / n * 1e9),
    sprintf("gate_power 1.5 %.2f ms, exp floor %.2f ms (%.1f ns/interval)\n",
            med[["fit_power_1.5"]] * 1e3, med[["exp_floor"]] * 1e3,
            med[["exp_floor"]] / n * 1e9))
cat(sprintf("fit / exp floor: %.2f (gate_power 2), %.2f (gate_power 1.5)\n",
            med[["fit"]] / med[["exp_floor"]],
            med[["fit_power_1.5"]] / med[["exp_floor"]]))

# R-side memory: the result only (three scalars; with the diagnostics, eight
# vectors of n doubles).
mem <- bench::mark(without = fit(rr), with = fit(rr, TRUE), iterations = 3,
                   check = FALSE)
cat(sprintf("mem_alloc: %s without diagnostics, %s with (8 n doubles = %s)\n",
            format(mem$mem_alloc[1]), format(mem$mem_alloc[2]),
            format(bench::as_bench_bytes(8 * 8 * n))))

# The same model for fkf(): state (X_p, X_s, I_p, I_s); interval i gives
# the transition T_i and process noise Q_i from interval i's moments. The
# integrals restart every interval, which T does by itself (its columns 3
# and 4 are zero), so fkf's prediction from interval i to i + 1 uses
# T_(i+1), Q_(i+1); the first prediction, from the zero state with
# covariance diag(var_ratio, 1, 0, 0), gives a0 = 0 and P0 = T_1 P T_1' + Q_1.
terms <- function(a, b, c) {
  x <- a * b
  s <- c * (a + a)
  d2 <- (a + a) * a
  e1 <- exp(-x)
  e2 <- exp(-2 * x)
  series <- x < 0.001
  cbind(
    gain = ifelse(series, a * a * b^3 / 6 + (b - x * b * 0.5), (1 - e1) / a),
    var_end = ifelse(series, ((d2 * b^3) / 3 + (b - x * b)) * s,
                     (1 - e2) * s / (a + a)),
    cov_end_int = ifelse(series,
                         (b * b * 0.5 - b^3 * a * 0.5 + b^4 * 7 * a * a / 24) * s,
                         (1 - 2 * e1 + e2) * s / d2),
    var_int = ifelse(series, (b^3 / 3 - b^4 * a * 0.25 + 7 * a * a * b^5 / 60) * s,
                     (2 * x - 3 + 4 * e1 - e2) * s / (d2 * a)))
}
fkf_model <- function(rr) {
  m <- length(rr)
  tp <- terms(par$kappa_p, rr, par$var_ratio)
  ts <- terms(par$kappa_s, rr, 1)
  Tt <- array(0, c(4, 4, m))
  Tt[1, 1, ] <- exp(-par$kappa_p * rr)
  Tt[2, 2, ] <- exp(-par$kappa_s * rr)
  Tt[3, 1, ] <- tp[, "gain"]
  Tt[4, 2, ] <- ts[, "gain"]
  Q <- array(0, c(4, 4, m))
  Q[1, 1, ] <- tp[, "var_end"]
  Q[1, 3, ] <- Q[3, 1, ] <- tp[, "cov_end_int"]
  Q[3, 3, ] <- tp[, "var_int"]
  Q[2, 2, ] <- ts[, "var_end"]
  Q[2, 4, ] <- Q[4, 2, ] <- ts[, "cov_end_int"]
  Q[4, 4, ] <- ts[, "var_int"]
  g <- fit(rr, TRUE)$gate_multiplier
  H <- pmin(1e12, g * par$noise_rate) * rr
  P0 <- Tt[, , 1] %*% diag(c(par$var_ratio, 1, 0, 0)) %*% t(Tt[, , 1]) + Q[, , 1]
  list(a0 = rep(0, 4), P0 = P0, dt = matrix(0, 4, 1), ct = matrix(0, 1, 1),
       Tt = Tt[, , c(2:m, m), drop = FALSE], Zt = matrix(c(0, 0, -1, 1), 1, 4),
       HHt = Q[, , c(2:m, m), drop = FALSE], GGt = array(H, c(1, 1, m)))
}

if (requireNamespace("FKF", quietly = TRUE)) {
  mod <- fkf_model(rr)
  run_fkf <- function(y) {
    FKF::fkf(a0 = mod$a0, P0 = mod$P0, dt = mod$dt, ct = mod$ct, Tt = mod$Tt,
             Zt = mod$Zt, HHt = mod$HHt, GGt = mod$GGt,
             yt = matrix(y, 1, length(y)))
  }
  # Same innovations: the constant series and the interval series through
  # fkf, then the GLS estimate and the standardised GLS innovations.
  k_const <- run_fkf(rep(1, n))
  k_rr <- run_fkf(rr)
  v_c <- drop(k_const$vt)
  v_r <- drop(k_rr$vt)
  F <- drop(k_const$Ft)
  nu0 <- sum(v_r * v_c / F) / sum(v_r^2 / F)
  innov <- v_c - nu0 * v_r
  ours <- fit(rr, TRUE)
  sig2 <- ours$sig2
  cat(sprintf("fkf vs fit: nu0 relative difference %.1e, ",
              abs(nu0 / ours$nu0 - 1)),
      sprintf("standardised innovations max abs difference %.1e\n",
              max(abs(innov / sqrt(F * sig2) - ours$std_innov))))

  fk <- bench::mark(fit = fit(rr), fkf = run_fkf(rr), iterations = 5,
                    check = FALSE, filter_gc = FALSE)
  t_fit <- as.numeric(fk$median[1])
  t_fkf <- as.numeric(fk$median[2])
  cat(sprintf("per interval: fit %.1f ns (both series, gates, GLS), ",
              t_fit / n * 1e9),
      sprintf("one fkf() pass %.1f ns; fkf / fit: %.0fx\n", t_fkf / n * 1e9,
              t_fkf / t_fit))
}
