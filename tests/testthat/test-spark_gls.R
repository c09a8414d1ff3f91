# The interval fit against a plain full-matrix Kalman filter (helper), on
# random series and parameters and on the cases where the arithmetic
# switches: the series/closed-form branch, zero-length intervals, the caps
# and floors, the gates and the admission rule; then the failure rule.

test_that("the fit agrees with the full-matrix filter on random cases", {
  set.seed(20)
  for (k in 1:12) {
    n <- sample(c(2, 5, 30, 120), 1)
    rr <- stats::runif(n, 0.4, 1.6)
    a <- fit_args(rr, kappa_p = stats::runif(1, 0.05, 4),
                  kappa_s = stats::runif(1, 0.05, 4),
                  var_ratio = stats::runif(1, 0.05, 4),
                  noise_rate = 10^stats::runif(1, -4, 0),
                  gate_scale = stats::runif(1, 0.05, 0.5),
                  gate_power = sample(c(1, 1.5, 2, 3), 1),
                  gate_cut = stats::runif(1, 1, 4))
    expect_fit_matches(a, sprintf("random case %d (n = %d)", k, n))
  }
})

test_that("the fit agrees with the full-matrix filter where the arithmetic switches", {
  set.seed(21)
  base <- stats::runif(40, 0.5, 1.5)
  cases <- list(
    # kappa_p*dt below 0.001 throughout (series branch), kappa_s above.
    "series branch for X_p" = fit_args(base, kappa_p = 4e-4, kappa_s = 1.3),
    "series branch for both" = fit_args(base, kappa_p = 1e-4, kappa_s = 5e-4),
    # Both branches in one series: the products straddle 0.001.
    "both branches per component" =
      fit_args(base * 1e-3, kappa_p = 1, kappa_s = 0.9, noise_rate = 1e-3),
    # rate*dt exactly 0.001, where the closed form cancels hardest.
    "rate*dt exactly 0.001" =
      fit_args(rep(c(1, 0.5), 20), kappa_p = 0.001, kappa_s = 0.002,
               noise_rate = 1e-8),
    "zero rate" = fit_args(base, kappa_p = 0),
    "zero-length intervals" = fit_args(replace(base, c(1, 7, 8, 40), 0)),
    "values below 1e-6 and negative in the gates" =
      fit_args(replace(base, c(5, 9), c(1e-8, -0.2))),
    "gated noise above the 1e12 cap" =
      fit_args(base, noise_rate = 1e9, gate_scale = 1e-3),
    "every gate at the 1e10 cap" = fit_args(base, gate_scale = 0),
    "negative gate power" = fit_args(base, gate_power = -1),
    "zero gate power" = fit_args(base, gate_power = 0, gate_cut = 2.5),
    "floored innovation variance" =
      fit_args(base * 1e-5, noise_rate = 0, var_ratio = 1e-9),
    "infinite noise rate" = fit_args(base, noise_rate = Inf),
    "zero variances" = fit_args(base, var_ratio = 0, noise_rate = 0),
    # The exponentials: rate*dt across 0.25 within a block (the vector exp
    # above, the C runtime's below), between 353.5 and 746 (exp(-2x)
    # subnormal or zero), beyond exp()'s underflow, and the optimiser's
    # probes of huge and tiny rates together.
    "rate*dt either side of 0.25" = fit_args(base, kappa_p = 0.25, kappa_s = 0.2),
    "rate*dt between 353.5 and 746" = fit_args(base, kappa_p = 500),
    "rate*dt beyond exp()'s underflow" = fit_args(base, kappa_p = 1e4, kappa_s = 800),
    "huge and tiny rates together" =
      fit_args(base, kappa_p = 1e8, kappa_s = 1e-8, var_ratio = 1e-8,
               noise_rate = 1e8),
    # A general gate power where pow() decides nothing: relative changes
    # whose power underflows 1 + ratio^p to 1, or passes the 1e10 cap.
    "gate power 16, small and large changes" =
      fit_args(c(1, 1 + 1e-3, 1, 1 - 1e-3, 1, 40, 1, 1.2, 0.8, 1), gate_power = 16,
               gate_scale = 0.5, gate_cut = 1.5)
  )
  for (nm in names(cases)) expect_fit_matches(cases[[nm]], nm)
})

test_that("each output is continuous across the branch switch at rate*dt = 0.001", {
  set.seed(22)
  rr <- stats::runif(30, 0.5, 1.5)
  # Scale kappa_p so that one product sits exactly at 0.001, then just below.
  at <- 0.001 / rr[10]
  below <- at * (1 - 2^-40)
  fit_at <- run_fit(fit_args(rr, kappa_p = at, noise_rate = 1e-6))
  fit_below <- run_fit(fit_args(rr, kappa_p = below, noise_rate = 1e-6))
  for (nm in names(fit_at)) {
    expect_equal(fit_below[[nm]], fit_at[[nm]], tolerance = 1e-6, label = nm)
  }
})

test_that("the closed form just above rate*dt = 0.001 keeps its exp(-2x)", {
  # There the variance of an integral is a difference of O(1) terms that
  # cancels to about 7e-10: squaring exp(-x) in place of exp(-2x), which
  # differs in the last bit for about half of all x, moves it by up to 1e-7
  # relative, and the fit with it.
  set.seed(26)
  rr <- stats::runif(25, 1, 1.2)
  a <- fit_args(rr, kappa_p = 0.001, kappa_s = 0.001, var_ratio = 1,
                noise_rate = 1e-9, gate_cut = 0)
  expect_fit_matches(a, "x in [0.001, 0.0012] in every interval")
})

test_that("fewer than two intervals below the cut admit every interval, two admit those two", {
  # Alternating lengths give every interval a large gate; a run of three or
  # four equal lengths gives one or two intervals in its middle the gate 1.
  zigzag <- rep(c(0.7, 1.3), 15)
  one_flat <- replace(zigzag, 10:12, 1)
  two_flat <- replace(zigzag, 10:13, 1)
  expect_identical(sum(ref_gates(zigzag, 0.1, 2) < 2), 0L)
  expect_identical(sum(ref_gates(one_flat, 0.1, 2) < 2), 1L)
  expect_identical(sum(ref_gates(two_flat, 0.1, 2) < 2), 2L)
  fit_cut <- function(rr, cut) run_fit(fit_args(rr, gate_cut = cut))

  # Fewer than two below the cut: every interval is admitted.
  expect_identical(fit_cut(one_flat, 2), fit_cut(one_flat, 0))
  expect_identical(fit_cut(zigzag, 2), fit_cut(zigzag, 0))
  expect_identical(fit_cut(two_flat, NaN), fit_cut(two_flat, 0))
  # The cut is strict: gates equal to it are not admitted.
  expect_identical(fit_cut(two_flat, 1), fit_cut(two_flat, 0))

  # Exactly two: only those enter S and SL, and n_used = 2.
  two <- fit_cut(two_flat, 2)
  g <- ref_gates(two_flat, 0.1, 2)
  ref <- ref_gls_pass(two_flat, g, 0.5, 2, 0.3, 0.01)
  used <- g < 2
  innov <- ref$v_const - ref$nu0 * ref$v_rr
  sig2 <- max(1e-12, sum(innov[used]^2 / ref$f_gated[used]) / 2)
  expect_equal(two$sig2, sig2, tolerance = 1e-10)
  expect_equal(two$LL_star,
               sum(log(ref$f_gated[used])) * -0.5 - log(sig2), tolerance = 1e-10)
  # Admission changes sig2 only: the filtered states, nu0 and the gates are
  # those of the fit that admits every interval, and every interval gets its
  # diagnostics.
  same <- c("nu0", "X_p", "X_s", "implied_rr", "gate_multiplier")
  expect_identical(two[same], fit_cut(two_flat, 0)[same])
  expect_false(anyNA(unlist(two)))

  for (rr in list(zigzag, one_flat, two_flat)) {
    for (cut in c(0, 2, 30)) {
      expect_fit_matches(fit_args(rr, gate_cut = cut),
                         sprintf("%d below 2, cut %g", sum(ref_gates(rr, 0.1, 2) < 2), cut))
    }
  }
})

test_that("gates use the forward change first, the backward change last", {
  gate_of <- function(rr, scale = 1, power = 1) {
    run_fit(fit_args(rr, gate_scale = scale, gate_power = power))$gate_multiplier
  }
  # y = (1, 3, 2): first forward only (2/1), middle max(2/1, 1/3), last 1/3.
  expect_equal(gate_of(c(1, 3, 2)), c(3, 3, 4 / 3))
  # A divisor below 1e-6 is replaced by 1e-6; the numerator is not.
  y <- c(1, 1.1, 1e-8, 1, 0.9)
  up <- (1 - 1e-8) / 1e-6
  expect_equal(gate_of(y, scale = 1e6),
               1 + c(0.1, (1.1 - 1e-8) / 1.1, up, up, 0.1) / 1e6)
  # A single interval has no change at either end.
  single <- list(list(1, 2, 1), list(2, 0.5, 0), list(1, 0.1, 2),
                 list(1e10, 0.1, -1), list(1e10, 0, 2), list(2, 0, 0))
  for (cs in single) {
    expect_identical(gate_of(0.8, scale = cs[[2]], power = cs[[3]]), cs[[1]],
                     label = sprintf("single interval, scale %g, power %g",
                                     cs[[2]], cs[[3]]))
  }
})

test_that("a single interval is fitted exactly", {
  for (r in c(0.3, 1, 2.5)) {
    fit <- run_fit(fit_args(r))
    expect_equal(fit$nu0, 1 / r, tolerance = 1e-14)
    expect_lt(abs(fit$std_innov * sqrt(fit$sig2)), 1e-6)
    expect_identical(fit$sig2, 1e-12)
    expect_identical(lengths(fit), c(rep(1L, 3), rep(1L, 8)),
                     ignore_attr = TRUE)
    expect_fit_matches(fit_args(r, return_states = FALSE),
                       paste("single interval", r))
  }
})

test_that("the fast pass without diagnostics gives the full pass's results to the bit", {
  # Without the diagnostics the routine takes the fast form of the filter
  # pass (gates formed in the pass, admission kept as the sign of F); with
  # them, the pass that keeps its full record, which the full-matrix filter
  # checks above. LL_star, nu0 and sig2 must not differ in a single bit, on
  # both admission branches, for each form of the gate's power and where
  # the fit fails.
  set.seed(24)
  zigzag <- rep(c(0.7, 1.3), 15)
  cases <- list(
    "random, gate power 2" = fit_args(stats::runif(50, 0.5, 1.5)),
    "random, gate power 1" = fit_args(stats::runif(300, 0.5, 1.5), gate_power = 1),
    "random, gate power 1.5, cut 1.2" =
      fit_args(stats::runif(300, 0.5, 1.5), gate_power = 1.5, gate_cut = 1.2),
    "long series, every block of the pass" =
      fit_args(stats::rexp(1000) * 1e3, kappa_p = 5e-4, kappa_s = 2e-3,
               noise_rate = 10),
    "zero-length intervals" = fit_args(c(1, 0, 1.2, 0.9)),
    "none below the cut" = fit_args(zigzag, gate_cut = 2),
    "two below the cut" = fit_args(replace(zigzag, 10:13, 1), gate_cut = 2),
    "NaN cut" = fit_args(stats::runif(20), gate_cut = NaN),
    "series branch, units of 1e-3" =
      fit_args(stats::runif(80, 0.5, 1.5) * 1e-3, kappa_p = 0.4),
    "huge and tiny decay rates, gate power 16" =
      fit_args(stats::runif(300, 0.5, 1.5), kappa_p = 1e4, kappa_s = 1e-6,
               gate_power = 16, gate_scale = 1),
    "failure: NaN interval" = fit_args(c(1, NaN, 1)),
    "failure: negative estimate" = fit_args(-stats::runif(10))
  )
  for (nm in names(cases)) {
    with_states <- run_fit(replace(cases[[nm]], "return_states", TRUE))
    without <- run_fit(replace(cases[[nm]], "return_states", FALSE))
    expect_named(without, c("LL_star", "nu0", "sig2"))
    expect_identical(with_states[1:3], without, label = nm)
    if (is.finite(without$LL_star)) {
      expect_named(with_states, c("LL_star", "nu0", "sig2", "X_p", "X_s",
                                  "X_p_var", "X_s_var", "implied_rr",
                                  "std_innov", "innovations_diagnostic",
                                  "gate_multiplier"))
      expect_true(all(lengths(with_states)[-(1:3)] ==
                        length(cases[[nm]]$rr)), label = nm)
    }
  }
})

test_that("fits that cannot be formed return the failure list", {
  set.seed(25)
  rr <- stats::runif(20, 0.5, 1.5)
  cases <- list(
    "empty series" = fit_args(numeric(0)),
    "NaN first" = fit_args(replace(rr, 1, NaN)),
    "NaN in the middle" = fit_args(replace(rr, 10, NaN)),
    "NA last" = fit_args(replace(rr, 20, NA)),
    "infinite interval" = fit_args(replace(rr, 5, Inf)),
    "NaN decay rate" = fit_args(rr, kappa_s = NaN),
    "infinite decay rate" = fit_args(rr, kappa_p = Inf),
    "infinite stationary variance" = fit_args(rr, var_ratio = Inf),
    "NaN noise rate" = fit_args(rr, noise_rate = NaN),
    "all intervals of length zero" = fit_args(c(0, 0, 0)),
    "negative estimate" = fit_args(-1),
    "negative estimate, longer series" = fit_args(-rr)
  )
  for (nm in names(cases)) {
    for (rs in c(FALSE, TRUE)) {
      a <- cases[[nm]]
      a$return_states <- rs
      expect_identical(run_fit(a), failed_fit,
                       label = sprintf("%s, return_states = %s", nm, rs))
      expect_identical(run_ref(a), failed_fit,
                       label = sprintf("reference: %s", nm))
    }
  }
})

test_that("the routine leaves its input unchanged", {
  rr <- c(0.9, 1.1, 0, NaN, 1)
  copy <- rr + 0
  run_fit(fit_args(rr))
  run_fit(fit_args(rr[-4]))
  expect_identical(rr, copy)
})

test_that("the interval fit at extreme parameters is finite or the failure list", {
  rr <- interval_series[1:300]
  grid <- expand.grid(kappa_p = c(1e-12, 1e-6, 1, 1e6, 1e12),
                      kappa_s = c(1e-12, 1, 1e12),
                      var_ratio = c(1e-8, 1, 1e8),
                      noise_rate = c(1e-300, 1e-12, 1),
                      gate_cut = c(1, 1e10))
  bad <- character()
  for (i in seq_len(nrow(grid))) {
    p <- grid[i, ]
    r <- Pellandro:::spark_gls_call(rr, p$kappa_p, p$kappa_s, p$var_ratio,
                                    p$noise_rate, 1, 2, p$gate_cut, TRUE)
    failed <- identical(r[1:3], list(LL_star = -Inf, nu0 = NA_real_,
                                     sig2 = NA_real_))
    finite <- all(is.finite(unlist(r[1:3]))) &&
      !any(vapply(r[-(1:3)], function(v) anyNA(v), logical(1)))
    if (!failed && !finite) bad <- c(bad, paste(format(p), collapse = " "))
  }
  expect_identical(bad, character())
})

test_that("the interval fit routine survives the argument sweep", {
  args <- fit_args(c(0.9, 1.1, 1, 1.2))
  res <- sweep_arguments(
    Pellandro:::spark_gls_call, args,
    valid = function(x) {
      is.list(x) && length(x) %in% c(3L, 11L) &&
        identical(names(x)[1:3], c("LL_star", "nu0", "sig2")) &&
        all(vapply(x, is.double, logical(1)))
    }
  )
  expect_identical(res$bad, character())
  expect_gt(res$results, 0L)
})
