# The R interface of the interval model: evaluation, fit, methods,
# simulation and fits of many series.

test_that("fit_intervals recovers known parameters within three standard errors", {
  for (nm in names(interval_settings)) {
    s <- interval_settings[[nm]]
    rr <- simulate_setting(s, 3000, seed = 7)
    fit <- fit_intervals(rr)
    expect_identical(fit$convergence, 0L, label = nm)
    z <- (log(coef(fit)) - log(s$params)) / (fit$se / coef(fit))
    expect_true(all(abs(z) < 3), label = paste(nm, "log-scale z:",
                                              paste(round(z, 2), collapse = " ")))
    expect_lt(abs(fit$nu0 - s$nu0) / fit$se_nu0, 3, label = paste(nm, "nu0"))
    # The maximum is at least the likelihood at the truth and at the start.
    at_truth <- interval_loglik(rr, s$params)$LL_star
    expect_gte(fit$LL_star, at_truth, label = paste(nm, "LL at truth"))
    expect_gte(fit$LL_star, fit$starts$LL_start[1L], label = nm)
  }
})

test_that("reported standard errors match the spread over replicates", {
  s <- interval_settings$slow
  reps <- t(vapply(1:24, function(i) {
    fit <- fit_intervals(simulate_setting(s, 1000, seed = 100 + i))
    c(log(coef(fit)), fit$se / coef(fit), nu0 = fit$nu0, se_nu0 = fit$se_nu0)
  }, numeric(10)))
  spread <- apply(reps[, c(1:4, 9)], 2, stats::sd)
  reported <- apply(reps[, c(5:8, 10)], 2, stats::median)
  ratio <- spread / reported
  expect_true(all(ratio > 0.5 & ratio < 2),
              label = paste("spread / reported:",
                            paste(round(ratio, 2), collapse = " ")))
})

test_that("the likelihood is unchanged when the components swap roles", {
  s <- interval_settings$slow
  rr <- simulate_setting(s, 400, seed = 3)
  a <- interval_loglik(rr, s$params)
  twin <- Pellandro:::swap_components(s$params)
  expect_identical(unname(twin[c("kappa_p", "kappa_s")]),
                   unname(s$params[c("kappa_s", "kappa_p")]))
  b <- interval_loglik(rr, twin)
  expect_equal(b$LL_star, a$LL_star, tolerance = 1e-9)
  expect_equal(b$nu0, a$nu0, tolerance = 1e-9)
  expect_equal(b$sig2, a$sig2 * s$params[["var_ratio"]], tolerance = 1e-9)
  # A fit started from the slow-fast twin reports the fast X_p.
  fit <- fit_intervals(rr, start = c(kappa_p = 0.05, kappa_s = 0.5))
  expect_gt(coef(fit)[["kappa_p"]], coef(fit)[["kappa_s"]])
  expect_equal(fit$LL_star, fit_intervals(rr)$LL_star, tolerance = 1e-6)
})

test_that("fixed parameters are held and the rest maximised", {
  s <- interval_settings$slow
  rr <- simulate_setting(s, 800, seed = 11)
  fixed <- c(noise_rate = 0.02, var_ratio = 1)
  fit <- fit_intervals(rr, fixed = fixed)
  expect_identical(coef(fit)[c("var_ratio", "noise_rate")],
                   c(var_ratio = 1, noise_rate = 0.02))
  expect_identical(fit$free, c("kappa_p", "kappa_s"))
  expect_true(all(is.na(vcov(fit)[names(fixed), ])))
  expect_true(all(is.finite(vcov(fit)[fit$free, fit$free])))
  expect_identical(attr(logLik(fit), "df"), 4L)
  # Better than nearby values of the free parameters.
  for (f in c(0.9, 1.1)) {
    p <- coef(fit) * c(f, 1 / f, 1, 1)
    expect_lt(interval_loglik(rr, p)$LL_star, fit$LL_star)
  }
  # The free fit is at least as good as the constrained one.
  expect_gte(fit_intervals(rr)$LL_star, fit$LL_star - 1e-6)
  # Everything fixed: one evaluation, no standard errors.
  all_fixed <- fit_intervals(rr, fixed = s$params)
  expect_identical(all_fixed$LL_star, interval_loglik(rr, s$params)$LL_star)
  expect_true(all(is.na(all_fixed$se)))
  expect_identical(attr(logLik(all_fixed), "df"), 2L)
})

test_that("multi-start keeps the best start and reports every start", {
  s <- interval_settings$slow
  rr <- simulate_setting(s, 800, seed = 5)
  # A poor single start that the optimiser does not leave.
  poor <- c(kappa_p = 50, kappa_s = 40, var_ratio = 0.001, noise_rate = 5)
  one <- suppressWarnings(fit_intervals(rr, start = poor, method = "Nelder-Mead",
                                        control = list(maxit = 30)))
  many <- suppressWarnings(fit_intervals(rr, start = poor, starts = 6,
                                         method = "Nelder-Mead",
                                         control = list(maxit = 30)))
  expect_identical(nrow(many$starts), 6L)
  expect_equal(unname(unlist(many$starts[1L, names(poor)])), unname(poor))
  expect_identical(length(unique(many$starts$kappa_p)), 6L)
  expect_identical(many$LL_star, max(many$starts$LL_star))
  expect_gte(many$LL_star, one$LL_star)
  # Reproducible without a seed.
  again <- suppressWarnings(fit_intervals(rr, start = poor, starts = 6,
                                          method = "Nelder-Mead",
                                          control = list(maxit = 30)))
  expect_identical(again$coefficients, many$coefficients)
})

test_that("a fit that cannot start or does not converge says so", {
  s <- interval_settings$slow
  rr <- simulate_setting(s, 300, seed = 2)
  # Intervals so long that the baseline estimate overflows: the model cannot
  # be formed at any parameters.
  bad <- c(1e200, 1e200, 1e200)
  expect_identical(interval_loglik(bad, s$params)$LL_star, -Inf)
  err <- expect_error(fit_intervals(bad, starts = 1),
                      class = "pellandro_error_fit")
  expect_match(conditionMessage(err), "cannot be fitted: at the start values")
  err <- expect_error(fit_intervals(bad, starts = 3),
                      class = "pellandro_error_fit")
  expect_match(conditionMessage(err), "all 3 starts failed")

  expect_warning(fit <- fit_intervals(rr, control = list(maxit = 1)),
                 class = "pellandro_warning_convergence")
  expect_identical(fit$convergence, 1L)
  expect_output(print(fit), "did not converge")
})

test_that("methods return the shapes R users expect", {
  fit <- fit_intervals(interval_series)
  n <- length(interval_series)
  expect_s3_class(fit, "pellandro_interval_fit")
  expect_named(coef(fit), c("kappa_p", "kappa_s", "var_ratio", "noise_rate"))
  expect_identical(dim(vcov(fit)), c(4L, 4L))
  expect_identical(dimnames(vcov(fit))[[1L]], names(coef(fit)))
  expect_equal(sqrt(diag(vcov(fit))), fit$se)
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_identical(attr(ll, "df"), 6L)
  expect_equal(as.numeric(ll), fit$LL_star - n / 2 * (1 + log(2 * pi)))
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 12)
  expect_equal(BIC(fit), -2 * as.numeric(ll) + 6 * log(n))
  expect_identical(nobs(fit), n)
  expect_length(residuals(fit), n)
  expect_length(residuals(fit, type = "ungated"), n)
  expect_length(fitted(fit), n)
  st <- fit$states
  expect_identical(nrow(st), n)
  expect_named(st, c("time", "rr", "X_p", "X_s", "X_p_var", "X_s_var",
                     "implied_rr", "std_innov", "innovations_diagnostic",
                     "gate_multiplier", "used"))
  expect_equal(st$time, cumsum(interval_series))
  # Standardised innovations of a well-specified fit have unit variance.
  expect_equal(mean(residuals(fit)^2), 1, tolerance = 1e-8)
  sm <- summary(fit)
  expect_identical(dim(sm$coefficients), c(5L, 4L))
  expect_output(print(sm), "nu0")
  expect_output(print(fit), "kappa_p")
  path <- tempfile(fileext = ".png")
  grDevices::png(path)
  expect_identical(plot(fit), fit)
  grDevices::dev.off()
  expect_gt(file.size(path), 0)
})

test_that("gate_cut leaves intervals out of the likelihood", {
  rr <- interval_series
  gate <- gate_control(cut = 1.5)
  fit <- fit_intervals(rr, gate = gate)
  used <- fit$states$gate_multiplier < 1.5
  expect_identical(fit$states$used, used)
  expect_identical(nobs(fit), sum(used))
  expect_lt(nobs(fit), length(rr))
  expect_equal(fit$loglik, fit$LL_star - sum(used) / 2 * (1 + log(2 * pi)))
})

test_that("the R side admits the intervals the routine's likelihood uses", {
  # The routine concentrates sig2 over the admitted intervals, so their
  # squared standardised innovations average exactly 1 (sig2 is above its
  # floor here); over any other set they do not.
  p <- c(kappa_p = 0.5, kappa_s = 2, var_ratio = 0.3, noise_rate = 0.01)
  zigzag <- rep(c(0.7, 1.3), 15)
  one_flat <- replace(zigzag, 10:12, 1)
  two_flat <- replace(zigzag, 10:13, 1)
  cases <- list(
    list("none below the cut", zigzag, 2, 30L),
    list("one below the cut", one_flat, 2, 30L),
    list("two below the cut", two_flat, 2, 2L),
    list("every gate below an infinite cut", two_flat, Inf, 30L),
    list("a real series, cut 1.5", interval_series, 1.5, NA)
  )
  for (cs in cases) {
    ev <- interval_loglik(cs[[2]], p, gate_control(scale = 0.1, cut = cs[[3]]),
                          states = TRUE)
    used <- Pellandro:::admitted_intervals(ev$gate_multiplier, cs[[3]])
    if (!is.na(cs[[4]])) expect_identical(sum(used), cs[[4]], label = cs[[1]])
    expect_equal(mean(ev$std_innov[used]^2), 1, tolerance = 1e-12,
                 label = cs[[1]])
    if (!all(used)) {
      expect_gt(abs(mean(ev$std_innov^2) - 1), 1e-3, label = cs[[1]])
    }
  }
  # The edges of the rule: strict comparison, a NaN cut admits none, and
  # fewer than two below admit every interval.
  rule <- list(
    list(c(1, 1, 5), 5, c(TRUE, TRUE, FALSE)),
    list(c(1, 5, 5), 5, c(TRUE, TRUE, TRUE)),
    list(c(1, 1, 5), NaN, c(TRUE, TRUE, TRUE)),
    list(c(1, 1), 1, c(TRUE, TRUE))
  )
  for (r in rule) {
    expect_identical(Pellandro:::admitted_intervals(r[[1]], r[[2]]), r[[3]])
  }
})

test_that("simulate_intervals is reproducible and leaves the caller's stream", {
  p <- interval_settings$slow$params
  set.seed(1)
  before <- .Random.seed
  a <- simulate_intervals(200, p, nu0 = 1, sig2 = 0.04, seed = 42)
  expect_identical(.Random.seed, before)
  b <- simulate_intervals(200, p, nu0 = 1, sig2 = 0.04, seed = 42)
  expect_identical(a, b)
  expect_false(identical(a, simulate_intervals(200, p, 1, 0.04, seed = 43)))
  expect_length(a, 200L)
  expect_true(all(a > 0))
  # The mean interval is 1 / nu0; with no component variance and no noise
  # every interval is exactly 1 / nu0 (up to the grid interpolation).
  long <- simulate_intervals(5000, p, nu0 = 2, sig2 = 0.04, seed = 1)
  expect_equal(mean(long), 0.5, tolerance = 0.05)
  flat <- simulate_intervals(50, c(p[1:3], noise_rate = 0),
                             nu0 = 2, sig2 = 1e-14, seed = 1)
  expect_equal(flat, rep(0.5, 50), tolerance = 1e-6)
  # The noise alone (components of negligible variance): intervals are first
  # passages of a Brownian motion with drift nu0, whose variance is
  # noise_rate * sig2 / nu0^3.
  noisy <- simulate_intervals(20000, c(p[1:3], noise_rate = 5e4),
                              nu0 = 1, sig2 = 1e-6, seed = 9)
  expect_equal(var(noisy), 0.05, tolerance = 0.05)
})

test_that("fit_intervals_many keeps failed series as rows", {
  s <- interval_settings$slow
  series <- list(a = simulate_setting(s, 300, 1), broken = c(1, NA, 2),
                 b = simulate_setting(s, 300, 2), flat = c(1e200, 1e200, 1e200))
  plain <- fit_intervals_many(series, use_future = FALSE)
  est <- plain$estimates
  expect_identical(est$series, names(series))
  expect_identical(est$ok, c(TRUE, FALSE, TRUE, FALSE))
  expect_match(est$error[2L], "fit_intervals(): `rr` must be free of NA",
               fixed = TRUE)
  expect_match(est$error[4L], "cannot be fitted")
  expect_true(all(is.na(est$error[c(1L, 3L)])))
  expect_equal(est$kappa_p[1L], coef(fit_intervals(series$a))[["kappa_p"]])
  expect_s3_class(plain$fits$broken, "pellandro_error_missing")
  expect_output(print(plain), "4 series \\(2 failed\\)")
  expect_identical(fit_intervals_many(unname(series),
                                      use_future = FALSE)$estimates$series,
                   c("1", "2", "3", "4"))
  # Arguments reach every fit.
  fixed <- fit_intervals_many(series[c("a", "b")], fixed = c(var_ratio = 1),
                              use_future = FALSE)
  expect_identical(fixed$estimates$var_ratio, c(1, 1))

  skip_if_not_installed("future.apply")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(fit_intervals_many(series)$estimates, est)
  future::plan(future::multisession, workers = 2)
  expect_identical(fit_intervals_many(series)$estimates, est)
})

test_that("bad input gets classed errors naming the function and the argument", {
  p <- interval_settings$slow$params
  rr <- interval_series[1:50]
  fit <- fit_intervals(rr, fixed = p)
  # Expression, kind of error, part of the message after "fun(): ".
  cases <- list(
    list(quote(interval_loglik("a", p)), "type", "`rr` must be a numeric vector of intervals, not \"a\""),
    list(quote(interval_loglik(matrix(1, 2, 2), p)), "type", "not a numeric matrix of 2 x 2"),
    list(quote(interval_loglik(c(1, NA, 2), p)), "missing", "`rr` must be free of NA, not NA at position 2"),
    list(quote(interval_loglik(c(1, -2, 2), p)), "value", "not -2 at position 2"),
    list(quote(interval_loglik(c(1, 0, 2), p)), "value", "not 0 at position 2"),
    list(quote(interval_loglik(1, p)), "length", "`rr` must be of length 2 or more, not of length 1"),
    list(quote(interval_loglik(params = p)), "missing", "`rr` is missing"),
    list(quote(interval_loglik(rr)), "missing", "`params` is missing"),
    list(quote(interval_loglik(rr, p[-2])), "value", "`params` lacks kappa_s"),
    list(quote(interval_loglik(rr, c(p, kappa_x = 1))), "value", "not with the unknown name \"kappa_x\""),
    list(quote(interval_loglik(rr, c(p, kappa_p = 1))), "value", "not with kappa_p more than once"),
    list(quote(interval_loglik(rr, unname(p))), "value", "not a vector without names"),
    list(quote(interval_loglik(rr, as.character(p))), "type", "`params` must be a named numeric"),
    list(quote(interval_loglik(rr, replace(p, 3, -1))), "value", "`params[[\"var_ratio\"]]` must be a finite number > 0, not -1"),
    list(quote(interval_loglik(rr, replace(p, 1, NA))), "missing", "`params[[\"kappa_p\"]]` must be a single number, not NA"),
    list(quote(interval_loglik(rr, p, gate = list(scale = 1))), "type", "`gate` must be a gate made by gate_control(), not a list of length 1"),
    list(quote(interval_loglik(rr, p, states = NA)), "missing", "`states` must be TRUE or FALSE, not NA"),
    list(quote(interval_loglik(rr, p, states = "yes")), "type", "not \"yes\""),
    list(quote(interval_loglik(rr, p, states = c(TRUE, FALSE))), "length", "`states` must be TRUE or FALSE"),
    list(quote(gate_control(scale = 0)), "value", "`scale` must be a number > 0, not 0"),
    list(quote(gate_control(scale = NA)), "missing", "`scale` must be a single number, not NA"),
    list(quote(gate_control(power = -1)), "value", "`power` must be a finite number > 0, not -1"),
    list(quote(gate_control(power = 1:2)), "length", "not of length 2"),
    list(quote(gate_control(cut = 1)), "value", "`cut` must be a number > 1, not 1"),
    list(quote(gate_control(cut = "a")), "type", "`cut` must be a single number"),
    list(quote(fit_intervals()), "missing", "`rr` is missing"),
    list(quote(fit_intervals(rr, start = c(kappa_p = 0))), "value", "`start[[\"kappa_p\"]]` must be a finite number > 0"),
    list(quote(fit_intervals(rr, fixed = c(noise = 1))), "value", "`fixed` must be named from"),
    list(quote(fit_intervals(rr, start = c(kappa_p = 1), fixed = c(kappa_p = 1))), "value", "both give kappa_p"),
    list(quote(fit_intervals(rr, method = "Newton")), "value", "`method` must be one of \"Nelder-Mead\""),
    list(quote(fit_intervals(rr, method = 1)), "type", "not 1"),
    list(quote(fit_intervals(rr, starts = 0)), "value", "`starts` must be a single whole number >= 1, not 0"),
    list(quote(fit_intervals(rr, starts = 3e9)), "value", "`starts` must be a single whole number >= 1, not 3e+09"),
    list(quote(simulate_intervals(0, p, 1, 1)), "value", "`n` must be a single whole number >= 1, not 0"),
    list(quote(simulate_intervals(3e9, p, 1, 1)), "value", "`n` must be a single whole number >= 1, not 3e+09"),
    list(quote(simulate_intervals(10, p, 1, structure(1, class = "units"))), "type", "`sig2` must be a single number"),
    list(quote(simulate_intervals(p = p, nu0 = 1, sig2 = 1)), "missing", "`n` is missing"),
    list(quote(simulate_intervals(10, p, 1)), "missing", "`sig2` is missing"),
    list(quote(simulate_intervals(10, p, -1, 1)), "value", "`nu0` must be a finite number > 0, not -1"),
    list(quote(simulate_intervals(10, p, 1, 1, dt = NaN)), "missing", "`dt` must be a single number"),
    list(quote(simulate_intervals(10, p, 1, 1, seed = "x")), "type", "`seed` must be NULL or a single finite number"),
    list(quote(simulate_intervals(10, p, 1, 1, seed = 1e10)), "value", "within the integer range, not 1e+10"),
    list(quote(simulate_intervals(10, p, 1, 1, seed = 1:2)), "length", "not of length 2"),
    list(quote(fit_intervals_many(1:3)), "type", "`series_list` must be a list of interval series"),
    list(quote(fit_intervals_many(list(), use_future = FALSE)), "length", "not an empty list"),
    list(quote(fit_intervals_many(list(rr), use_future = NA)), "missing", "`use_future` must be NULL, TRUE or FALSE"),
    list(quote(plot(fit, which = 4)), "value", "`which` must be a subset of 1:3, not 4"),
    list(quote(plot(fit, which = "a")), "type", "`which` must be a subset of 1:3")
  )
  for (i in seq_along(cases)) {
    expr <- cases[[i]][[1L]]
    err <- tryCatch(eval(expr), error = identity)
    fun <- as.character(conditionCall(err)[[1L]])
    label <- deparse(expr)
    expect_s3_class(err, c(paste0("pellandro_error_", cases[[i]][[2L]]),
                           "pellandro_error"))
    expect_identical(fun, if (expr[[1L]] == quote(plot))
      "plot.pellandro_interval_fit" else as.character(expr[[1L]]),
      label = paste("call of", label))
    expect_true(startsWith(conditionMessage(err), paste0(fun, "(): `")),
                label = paste("start of the message of", label))
    expect_match(conditionMessage(err), cases[[i]][[3L]], fixed = TRUE,
                 label = label)
  }
})

test_that("error messages of the exported functions", {
  p <- interval_settings$slow$params
  flat <- c(1e200, 1e200, 1e200)
  expect_snapshot(error = TRUE, {
    interval_loglik(c(1, NA, 2), p)
    interval_loglik(interval_series, c(p, kappa_x = 1, kappa_y = 2))
    interval_loglik(interval_series, p[-(1:2)])
  })
  expect_snapshot(error = TRUE, {
    gate_control(scale = -1)
    gate_control(cut = 0.5)
  })
  expect_snapshot(error = TRUE, {
    fit_intervals("1 2 3")
    fit_intervals(interval_series, start = list(kappa_p = "a"))
    fit_intervals(flat, starts = 1)
    fit_intervals(flat, starts = 2)
  })
  expect_snapshot(error = TRUE, {
    simulate_intervals(2.5, p, nu0 = 1, sig2 = 1)
    simulate_intervals(10, p[-4], nu0 = 1, sig2 = 1)
  })
  expect_snapshot(error = TRUE, {
    fit_intervals_many("not a list")
    fit_intervals_many(list(), use_future = FALSE)
  })
})
