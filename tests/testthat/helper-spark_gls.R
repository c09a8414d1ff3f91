# An independent evaluation of the interval fit: a plain Kalman filter with
# full 4 x 4 matrices over the state (X_p, X_s, I_p, I_s), written term by
# term from the model's formulas, then the GLS estimate of nu0, the gates,
# the admission rule and the concentrated likelihood.

ref_interval_terms <- function(a, b, c) {
  x <- a * b
  s <- c * (a + a)
  d2 <- (a + a) * a
  if (isTRUE(x < 0.001)) {
    list(gain = a * a * b * b * b / 6 + (b - x * b * 0.5),
         var_end = ((d2 * b^3) / 3 + (b - x * b)) * s,
         cov_end_int = (b * b * 0.5 - b^3 * a * 0.5 + b^4 * 7 * a * a / 24) * s,
         var_int = (b^3 / 3 - b^4 * a * 0.25 + 7 * a * a * b^5 / 60) * s)
  } else {
    e1 <- exp(-x)
    e2 <- exp(-2 * x)
    list(gain = (1 - e1) / a,
         var_end = (1 - e2) * s / (a + a),
         cov_end_int = (1 - 2 * e1 + e2) * s / d2,
         var_int = (2 * x - 3 + 4 * e1 - e2) * s / (d2 * a))
  }
}

ref_gls_pass <- function(rr, gate, kappa_p, kappa_s, var_ratio, noise_rate) {
  n <- length(rr)
  out <- list(f_gated = numeric(n), f_plain = numeric(n), v_const = numeric(n),
              v_rr = numeric(n), state_const = matrix(0, 4, n),
              state_rr = matrix(0, 4, n), cov_terms = matrix(0, 5, n), nu0 = 0)
  if (n == 0) return(out)
  a_c <- a_r <- matrix(0, 4, 1)
  P <- diag(c(var_ratio, 1, 0, 0))
  Z <- matrix(c(0, 0, -1, 1), 1, 4)
  for (i in seq_len(n)) {
    dt <- rr[i]
    H <- min(1e12, gate[i] * noise_rate) * dt
    tp <- ref_interval_terms(kappa_p, dt, var_ratio)
    ts <- ref_interval_terms(kappa_s, dt, 1)
    Tm <- matrix(0, 4, 4)
    Tm[1, 1] <- exp(-kappa_p * dt)
    Tm[2, 2] <- exp(-kappa_s * dt)
    Tm[3, 1] <- tp$gain
    Tm[4, 2] <- ts$gain
    Q <- matrix(0, 4, 4)
    Q[1, 1] <- tp$var_end
    Q[1, 3] <- Q[3, 1] <- tp$cov_end_int
    Q[3, 3] <- tp$var_int
    Q[2, 2] <- ts$var_end
    Q[2, 4] <- Q[4, 2] <- ts$cov_end_int
    Q[4, 4] <- ts$var_int

    a_c <- Tm %*% a_c
    a_r <- Tm %*% a_r
    Pm <- (Tm %*% P) %*% t(Tm) + Q
    w <- (Pm[3, 3] + Pm[4, 4]) - (Pm[3, 4] + Pm[3, 4])
    F <- max(1e-12, H + w)
    F_plain <- max(1e-12, dt * noise_rate + w)
    K <- matrix((Pm[, 4] - Pm[, 3]) / F, 4, 1)
    v_c <- 1 - (a_c[4] - a_c[3])
    v_r <- dt - (a_r[4] - a_r[3])
    a_c <- a_c + K * v_c
    a_r <- a_r + K * v_r
    M <- diag(4) - K %*% Z
    P <- (M %*% Pm) %*% t(M) + H * (K %*% t(K))
    P <- (P + t(P)) * 0.5

    out$state_const[, i] <- a_c
    out$state_rr[, i] <- a_r
    out$cov_terms[, i] <- c(diag(P), P[3, 4])
    a_c[3:4] <- 0
    a_r[3:4] <- 0
    P[3:4, ] <- 0
    P[, 3:4] <- 0
    out$f_gated[i] <- F
    out$f_plain[i] <- F_plain
    out$v_const[i] <- v_c
    out$v_rr[i] <- v_r
  }
  den <- sum(out$v_rr^2 / out$f_gated)
  num <- sum(out$v_rr * out$v_const / out$f_gated)
  out$nu0 <- if (is.finite(den) && den > 1e-12) num / den else 0
  out
}

ref_gates <- function(y, gate_scale, gate_power) {
  n <- length(y)
  g <- numeric(n)
  for (i in seq_len(n)) {
    back <- if (i > 1) abs(y[i] - y[i - 1]) / max(1e-6, y[i - 1]) else 0
    fwd <- if (i < n) abs(y[i + 1] - y[i]) / max(1e-6, y[i]) else 0
    m <- if (isTRUE(fwd > back)) fwd else back
    g[i] <- min(1e10, 1 + (m / gate_scale)^gate_power)
    if (!is.finite(g[i])) g[i] <- 1e10
  }
  g
}

ref_spark_gls <- function(rr, kappa_p, kappa_s, var_ratio, noise_rate,
                          gate_scale, gate_power, gate_cut, return_states) {
  y <- as.double(rr)
  g <- ref_gates(y, gate_scale, gate_power)
  out <- ref_gls_pass(y, g, kappa_p, kappa_s, var_ratio, noise_rate)
  nu0 <- out$nu0
  if (!is.finite(nu0) || nu0 <= 0) {
    return(list(LL_star = -Inf, nu0 = NA_real_, sig2 = NA_real_))
  }
  below <- !is.na(gate_cut) & gate_cut > g
  used <- if (sum(below) >= 2) below else rep(TRUE, length(y))
  F <- out$f_gated
  innov <- out$v_const - nu0 * out$v_rr
  sig2 <- max(1e-12, sum(innov[used]^2 / F[used]) / sum(used))
  res <- list(LL_star = sum(log(F[used])) * -0.5 - (sum(used) * 0.5) * log(sig2),
              nu0 = nu0, sig2 = sig2)
  if (!isTRUE(return_states)) return(res)
  inv_info <- 1 / sum(out$v_rr^2 / F)
  cc <- out$state_const - nu0 * out$state_rr
  c(res, list(
    X_p = cc[1, ], X_s = cc[2, ],
    X_p_var = (out$state_rr[1, ]^2 * inv_info + out$cov_terms[1, ]) * sig2,
    X_s_var = (out$state_rr[2, ]^2 * inv_info + out$cov_terms[2, ]) * sig2,
    implied_rr = ((cc[3, ] + 1) - cc[4, ]) / nu0,
    std_innov = innov / sqrt(F * sig2),
    innovations_diagnostic = innov / sqrt(out$f_plain * sig2),
    gate_multiplier = g))
}

# Argument order of the routine, as named list elements.
fit_args <- function(rr, kappa_p = 0.5, kappa_s = 2, var_ratio = 0.3,
                     noise_rate = 0.01, gate_scale = 0.1, gate_power = 2,
                     gate_cut = 3, return_states = TRUE) {
  list(rr = rr, kappa_p = kappa_p, kappa_s = kappa_s, var_ratio = var_ratio,
       noise_rate = noise_rate, gate_scale = gate_scale,
       gate_power = gate_power, gate_cut = gate_cut,
       return_states = return_states)
}

run_fit <- function(args) do.call(Pellandro:::spark_gls_call, unname(args))
run_ref <- function(args) do.call(ref_spark_gls, unname(args))

failed_fit <- list(LL_star = -Inf, nu0 = NA_real_, sig2 = NA_real_)

# Every element of the fit against the reference, to `tol` relative.
expect_fit_matches <- function(args, label, tol = 1e-10) {
  got <- run_fit(args)
  want <- run_ref(args)
  expect_identical(names(got), names(want), label = paste(label, "names"))
  for (nm in names(want)) {
    expect_equal(got[[nm]], want[[nm]], tolerance = tol,
                 label = sprintf("%s: %s", label, nm))
  }
  invisible(got)
}
