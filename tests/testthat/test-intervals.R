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
  # A few replicates are boundary fits (the noise vanishing), whose
  # standard errors are undefined and whose estimates sit at the edge: the
  # comparison is over the interior fits. Near that edge the estimate of
  # noise_rate can still fall far below the truth (a factor of e^-8 in one
  # replicate), so the spread is measured robustly, by the MAD.
  reps <- t(vapply(1:24, function(i) {
    fit <- suppressWarnings(
      fit_intervals(simulate_setting(s, 1000, seed = 100 + i)),
      classes = "pellandro_warning_boundary")
    c(log(coef(fit)), fit$se / coef(fit), nu0 = fit$nu0, se_nu0 = fit$se_nu0,
      interior = !length(fit$boundary))
  }, numeric(11)))
  reps <- reps[reps[, "interior"] == 1, ]
  expect_gte(nrow(reps), 16L)
  spread <- apply(reps[, c(1:4, 9)], 2, stats::mad)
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
  quiet_fit <- function(...) {
    suppressWarnings(fit_intervals(...), classes = "pellandro_warning_boundary")
  }
  fit <- quiet_fit(rr, start = c(kappa_p = 0.05, kappa_s = 0.5))
  expect_gt(coef(fit)[["kappa_p"]], coef(fit)[["kappa_s"]])
  expect_equal(fit$LL_star, quiet_fit(rr)$LL_star, tolerance = 1e-6)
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
  many <- suppressWarnings(fit_intervals(rr, start = poor, n_starts = 6,
                                         method = "Nelder-Mead",
                                         control = list(maxit = 30)))
  expect_identical(nrow(many$starts), 6L)
  expect_equal(unname(unlist(many$starts[1L, names(poor)])), unname(poor))
  expect_identical(length(unique(many$starts$kappa_p)), 6L)
  expect_identical(many$LL_star, max(many$starts$LL_star))
  expect_gte(many$LL_star, one$LL_star)
  # Reproducible without a seed.
  again <- suppressWarnings(fit_intervals(rr, start = poor, n_starts = 6,
                                          method = "Nelder-Mead",
                                          control = list(maxit = 30)))
  expect_identical(again$coefficients, many$coefficients)
})

test_that("a fit that cannot start or does not converge says so", {
  s <- interval_settings$slow
  rr <- simulate_setting(s, 300, seed = 2)
  # A decay rate so large that the variances overflow: the model cannot be
  # formed at the start, nor anywhere with it fixed.
  huge <- c(s$params[-1], kappa_p = 1e308)
  expect_identical(interval_loglik(rr, huge)$LL_star, -Inf)
  err <- expect_error(fit_intervals(rr, start = huge["kappa_p"], n_starts = 1,
                                    method = "Nelder-Mead"),
                      class = "pellandro_error_fit")
  expect_match(conditionMessage(err), "cannot be fitted: at the start values")
  err <- expect_error(fit_intervals(rr, fixed = huge["kappa_p"], n_starts = 3),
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
  # The default gate leaves out the few intervals that double or halve.
  n_used <- sum(fit$states$used)
  expect_identical(fit$n_used, n_used)
  expect_lt(n_used, n)
  expect_s3_class(fit, "pellandro_interval_fit")
  expect_named(coef(fit), c("kappa_p", "kappa_s", "var_ratio", "noise_rate"))
  expect_identical(dim(vcov(fit)), c(4L, 4L))
  expect_identical(dimnames(vcov(fit))[[1L]], names(coef(fit)))
  expect_equal(sqrt(diag(vcov(fit))), fit$se)
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_identical(attr(ll, "df"), 6L)
  expect_equal(as.numeric(ll), fit$LL_star - n_used / 2 * (1 + log(2 * pi)))
  expect_equal(AIC(fit), -2 * as.numeric(ll) + 12)
  expect_equal(BIC(fit), -2 * as.numeric(ll) + 6 * log(n_used))
  expect_identical(nobs(fit), n_used)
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
  expect_equal(mean(residuals(fit)[st$used]^2), 1, tolerance = 1e-8)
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
    ev <- interval_loglik(cs[[2]], p,
                          gate_control(scale = 0.1, power = 8, cut = cs[[3]]),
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
  # `flat` is fitted exactly (a boundary fit, sig2 at its floor); `gone`
  # cannot be fitted with kappa_p fixed where the variances overflow.
  series <- list(a = simulate_setting(s, 300, 1), broken = c(1, NA, 2),
                 b = simulate_setting(s, 300, 2), flat = c(1e200, 1e200, 1e200))
  many <- function(x, ...) {
    suppressWarnings(fit_intervals_many(x, ..., use_future = FALSE))
  }
  plain <- many(series)
  est <- plain$estimates
  expect_identical(est$series, names(series))
  expect_identical(est$ok, c(TRUE, FALSE, TRUE, TRUE))
  expect_match(est$error[2L], "fit_intervals(): `rr` must be free of NA",
               fixed = TRUE)
  expect_true(all(is.na(est$error[-2L])))
  # The boundary column: what is at the edge, "" for an interior fit.
  expect_identical(est$boundary[c(2L, 3L)], c(NA, ""))
  expect_match(est$boundary[4L], "sig2 at the floor", fixed = TRUE)
  expect_equal(est$kappa_p[1L],
               coef(suppressWarnings(fit_intervals(series$a)))[["kappa_p"]])
  expect_s3_class(plain$fits$broken, "pellandro_error_missing")
  expect_output(print(plain), "4 series \\(1 failed\\).*sig2 at the floor")
  expect_identical(many(unname(series))$estimates$series,
                   c("1", "2", "3", "4"))
  # Arguments reach every fit.
  fixed <- many(series[c("a", "b")], fixed = c(var_ratio = 1))
  expect_identical(fixed$estimates$var_ratio, c(1, 1))
  gone <- many(series[c("a", "b")], fixed = c(kappa_p = 1e308))
  expect_identical(gone$estimates$ok, c(FALSE, FALSE))
  expect_match(gone$estimates$error, "cannot be fitted")

  skip_if_not_installed("future.apply")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(suppressWarnings(fit_intervals_many(series))$estimates, est)
  future::plan(future::multisession, workers = 2)
  expect_identical(suppressWarnings(fit_intervals_many(series))$estimates, est)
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
    list(quote(fit_intervals(rr, n_starts = 0)), "value", "`n_starts` must be a single whole number >= 1, not 0"),
    list(quote(fit_intervals(rr, n_starts = 3e9)), "value", "`n_starts` must be a single whole number >= 1, not 3e+09"),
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
    list(quote(simulate_intervals(5, p, 1, 0.04, dt = 1e-300)), "value", "`dt` must be large enough that the grid has at most"),
    list(quote(simulate_intervals(5, p, nu0 = 1e-320, sig2 = 0.04)), "value", "`nu0` must be large enough that the step 1 / (100 * nu0) is finite"),
    list(quote(simulate_intervals(5, p, nu0 = 1e-100, sig2 = 0.04, seed = 3)), "value", "`nu0` (1e-100) is too small against the spread of the rate"),
    list(quote(interval_loglik(rr, p, gate = replace(gate_control(), "scale", NA))), "missing", "`gate$scale` must be a single number, not NA"),
    list(quote(interval_loglik(rr, p, gate = local({g <- gate_control(); g$power <- NULL; g}))), "value", "`gate` must be a gate made by gate_control(), not a gate without `power`"),
    list(quote(interval_loglik(rr, p, gate = replace(gate_control(), "power", list(NULL)))), "type", "`gate$power` must be a single number, not NULL"),
    list(quote(fit_intervals(rr, gate = replace(gate_control(), "cut", 0.5))), "value", "`gate$cut` must be a number > 1, not 0.5"),
    list(quote(residuals(fit, type = "bogus")), "value", "`type` must be one of \"standardised\", \"ungated\", not \"bogus\""),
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
    method <- as.character(expr[[1L]]) %in% c("plot", "residuals")
    expect_identical(fun, if (method)
      paste0(expr[[1L]], ".pellandro_interval_fit") else as.character(expr[[1L]]),
      label = paste("call of", label))
    expect_true(startsWith(conditionMessage(err), paste0(fun, "(): `")),
                label = paste("start of the message of", label))
    expect_match(conditionMessage(err), cases[[i]][[3L]], fixed = TRUE,
                 label = label)
  }
})

test_that("error messages of the exported functions", {
  p <- interval_settings$slow$params
  huge <- c(kappa_p = 1e308)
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
    fit_intervals(interval_series, start = huge, n_starts = 1,
                  method = "Nelder-Mead")
    fit_intervals(interval_series, fixed = huge, n_starts = 2)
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

# Units, the reported point, boundary fits and confint() ---------------------

# The fit of c * rr against the fit of rr, quantity by quantity: rates per
# unit of time scale as 1 / c, noise_rate (a variance per unit of time in
# units of sig2, itself per time squared) as c, sig2 as 1 / c^2; LL_star,
# var_ratio and the standardised diagnostics do not move.
expect_fit_in_unit <- function(fit, base, c, label, tol = 1e-6) {
  f <- c(kappa_p = 1 / c, kappa_s = 1 / c, var_ratio = 1, noise_rate = c)
  lab <- function(x) sprintf("%s, c = %g: %s", label, c, x)
  expect_equal(fit$LL_star, base$LL_star, tolerance = 1e-9, label = lab("LL_star"))
  expect_equal(fit$loglik, base$loglik, tolerance = 1e-9, label = lab("loglik"))
  expect_equal(coef(fit), coef(base) * f, tolerance = tol, label = lab("coef"))
  expect_equal(fit$nu0, base$nu0 / c, tolerance = tol, label = lab("nu0"))
  expect_equal(fit$sig2, base$sig2 / c^2, tolerance = tol, label = lab("sig2"))
  expect_equal(fit$se_nu0, base$se_nu0 / c, tolerance = tol, label = lab("se_nu0"))
  expect_equal(fit$se, base$se * f, tolerance = 1e-4, label = lab("se"))
  expect_equal(vcov(fit), vcov(base) * outer(f, f), tolerance = 1e-4,
               label = lab("vcov"))
  expect_identical(fit$boundary, base$boundary, label = lab("boundary"))
  s <- fit$states
  b <- base$states
  expect_equal(s$time, b$time * c, tolerance = 1e-12, label = lab("time"))
  expect_equal(s[c("X_p", "X_s")], b[c("X_p", "X_s")] / c, tolerance = tol,
               label = lab("X_p, X_s"))
  expect_equal(s[c("X_p_var", "X_s_var")], b[c("X_p_var", "X_s_var")] / c^2,
               tolerance = tol, label = lab("X_p_var, X_s_var"))
  expect_equal(s$implied_rr, b$implied_rr * c, tolerance = tol,
               label = lab("implied_rr"))
  same <- c("std_innov", "innovations_diagnostic", "gate_multiplier", "used")
  expect_equal(s[same], b[same], tolerance = tol, label = lab("unit-free"))
}

test_that("a fit is the same in every time unit", {
  base <- fit_intervals(interval_series)
  expect_identical(base$boundary, character())
  for (c in c(1e-6, 1e-3, 1 / 60, 1e3, 1e6)) {
    fit <- fit_intervals(interval_series * c)
    expect_fit_in_unit(fit, base, c, "interval_series")
    # Re-evaluation in the same unit gives the reported likelihood.
    ev <- interval_loglik(interval_series * c, coef(fit))
    expect_equal(ev$LL_star, fit$LL_star, tolerance = 1e-12)
    expect_equal(ev$sig2, fit$sig2, tolerance = 1e-12)
  }
  # faithful$waiting (minutes) is a boundary fit with the noise dominating:
  # the likelihood is flat along a ridge where noise_rate grows as sig2
  # shrinks, and the point on it where the optimiser stops is not defined.
  # What the fit does define is the same in every unit.
  quiet_fit <- function(rr) {
    suppressWarnings(fit_intervals(rr), classes = "pellandro_warning_boundary")
  }
  minutes <- quiet_fit(faithful$waiting)
  for (c in c(1e-6, 1 / 60, 1e6)) {
    fit <- quiet_fit(faithful$waiting * c)
    lab <- sprintf("faithful, c = %g", c)
    expect_equal(fit$LL_star, minutes$LL_star, tolerance = 1e-9, label = lab)
    expect_equal(fit$nu0, minutes$nu0 / c, tolerance = 1e-9, label = lab)
    expect_equal(fit$se_nu0, minutes$se_nu0 / c, tolerance = 1e-6, label = lab)
    # The variance of the noise per unit of time.
    expect_equal(fit$sig2 * coef(fit)[["noise_rate"]],
                 minutes$sig2 * coef(minutes)[["noise_rate"]] / c,
                 tolerance = 1e-6, label = lab)
    expect_equal(fit$states$implied_rr, minutes$states$implied_rr * c,
                 tolerance = 1e-6, label = lab)
    expect_equal(fit$states$std_innov, minutes$states$std_innov,
                 tolerance = 1e-6, label = lab)
    expect_true("the noise dominates (both components vanish)" %in%
                  fit$boundary, label = lab)
  }
})

test_that("interval_loglik is the same in every unit and equals the routine where no floor acts", {
  p <- c(kappa_p = 0.4, kappa_s = 0.04, var_ratio = 1.4, noise_rate = 0.06)
  gate <- gate_control(scale = 0.5, power = 2, cut = 3)
  base <- interval_loglik(interval_series, p, gate = gate, states = TRUE)
  # Near unit intervals the routine's floors are far: the evaluation in the
  # internal unit is the routine's own result in the user's unit.
  direct <- Pellandro:::spark_gls_call(interval_series, p[[1]], p[[2]], p[[3]],
                                       p[[4]], 0.5, 2, 3, TRUE)
  expect_equal(unclass(base)[names(direct)], direct, tolerance = 1e-10)
  f <- c(kappa_p = 1, kappa_s = 1, var_ratio = 1, noise_rate = 1)
  for (c in c(1e-6, 1e6)) {
    ev <- interval_loglik(interval_series * c, p * c(1 / c, 1 / c, 1, c),
                          gate = gate, states = TRUE)
    scale <- c(LL_star = 1, nu0 = 1 / c, sig2 = 1 / c^2, X_p = 1 / c,
               X_s = 1 / c, X_p_var = 1 / c^2, X_s_var = 1 / c^2,
               implied_rr = c, std_innov = 1, innovations_diagnostic = 1,
               gate_multiplier = 1)
    for (nm in names(scale)) {
      expect_equal(ev[[nm]], base[[nm]] * scale[[nm]], tolerance = 1e-9,
                   label = sprintf("c = %g: %s", c, nm))
    }
  }
  # In a small unit the routine alone is held by its floors.
  tiny <- Pellandro:::spark_gls_call(interval_series * 1e6, 0.4e-6, 0.04e-6,
                                     1.4, 0.06e6, 0.5, 2, 3, FALSE)
  expect_gt(abs(tiny$LL_star - base$LL_star), 1)
})

test_that("faithful$waiting: the best point found is reported, as a boundary fit", {
  # With the former default gate, in minutes, the exchange of the
  # components used to report a point 1022 log-likelihood units below the
  # best start (sig2 of the twin at its floor).
  former <- gate_control(scale = 1, power = 2, cut = Inf)
  cases <- list(list(1, former, 445.2813), list(1 / 60, former, 445.2813),
                list(1, gate_control(), 433.4938),
                list(1 / 60, gate_control(), 433.4938))
  for (cs in cases) {
    rr <- faithful$waiting * cs[[1]]
    label <- sprintf("c = %g, gate power %g", cs[[1]], cs[[2]]$power)
    w <- NULL
    fit <- withCallingHandlers(fit_intervals(rr, gate = cs[[2]]),
                               warning = function(cnd) {
      w <<- c(w, list(cnd))
      invokeRestart("muffleWarning")
    })
    expect_length(w, 1L)
    expect_s3_class(w[[1L]], c("pellandro_warning_boundary",
                               "pellandro_warning", "warning"))
    expect_match(conditionMessage(w[[1L]]), "the noise dominates")
    expect_identical(fit$convergence, 0L)
    expect_true("the noise dominates (both components vanish)" %in%
                  fit$boundary, label = label)
    # The reported likelihood is the best start's and that of the reported
    # parameters in the user's unit.
    expect_equal(fit$LL_star, max(fit$starts$LL_star), tolerance = 1e-9,
                 label = label)
    expect_equal(fit$LL_star, cs[[3]], tolerance = 1e-6, label = label)
    expect_equal(interval_loglik(rr, coef(fit), gate = cs[[2]])$LL_star,
                 fit$LL_star, tolerance = 1e-12, label = label)
    expect_gte(coef(fit)[["kappa_p"]], coef(fit)[["kappa_s"]])
    expect_true(all(is.na(fit$se)), label = label)
  }
  expect_output(print(fit), "Boundary fit.*noise dominates")
  expect_output(print(fit), "Std. Error undefined")
  expect_output(print(summary(fit)), "undefined.*Boundary fit")
})

test_that("a parameter at a bound of the search: named, its error undefined, the others kept", {
  # Both decay rates bounded by 0.3 (per unit of time, given on the log
  # scale of the user's unit): the fast component ends on the bound.
  for (c in c(1, 1e6)) {
    up <- log(c(kappa_p = 0.3, kappa_s = 0.3, var_ratio = 100,
                noise_rate = 10) * c(1 / c, 1 / c, 1, c))
    expect_warning(fit <- fit_intervals(interval_series * c, upper = up),
                   "kappa_p at the upper bound", class = "pellandro_warning_boundary")
    expect_identical(fit$boundary, "kappa_p at the upper bound of the search")
    expect_equal(coef(fit)[["kappa_p"]], 0.3 / c, tolerance = 1e-9)
    expect_true(is.na(fit$se[["kappa_p"]]))
    expect_true(all(is.finite(fit$se[-1L])))
    expect_identical(dim(confint(fit)), c(5L, 2L))
    expect_true(all(is.na(confint(fit)["kappa_p", ])))
  }
  # Fixed parameters print as fixed, not as blanks.
  fit <- fit_intervals(interval_series, fixed = c(noise_rate = 0.05))
  expect_output(print(fit), "Std. Error.*fixed")
})

test_that("the search's repeated points are evaluated once, distinct points each", {
  calls <- 0L
  f <- Pellandro:::remember_by_bits(function(theta) {
    calls <<- calls + 1L
    sum(theta * seq_along(theta))
  })
  x <- c(-0.3, 1.7, 2)
  points <- list(x, x, c(x[1:2], 2 * (1 + .Machine$double.eps)), x[c(2, 1, 3)],
                 c(1, 23), c(12, 3), x, c(NaN, 1), c(NaN, 1), numeric(),
                 numeric())
  values <- vapply(points, f, numeric(1))
  expect_identical(values, vapply(points, function(t) sum(t * seq_along(t)),
                                  numeric(1)))
  expect_identical(calls, 7L)
})

test_that("confint() gives the intervals summary() prints, inside the parameter space", {
  fit <- fit_intervals(interval_series)
  ci <- confint(fit)
  expect_identical(dimnames(ci),
                   list(c("kappa_p", "kappa_s", "var_ratio", "noise_rate",
                          "nu0"), c("2.5 %", "97.5 %")))
  expect_identical(ci, summary(fit)$coefficients[, c("2.5 %", "97.5 %")])
  est <- c(coef(fit), nu0 = fit$nu0)
  expect_true(all(ci[1:4, 1] > 0))
  expect_true(all(ci[, 1] < est & est < ci[, 2]))
  # Log-scale intervals for the positive parameters: the estimate is the
  # geometric midpoint; for nu0 the arithmetic one.
  expect_equal(sqrt(ci[1:4, 1] * ci[1:4, 2]), coef(fit), tolerance = 1e-12)
  expect_equal(mean(ci["nu0", ]), fit$nu0, tolerance = 1e-12)
  # Where the symmetric interval on the natural scale crosses zero.
  expect_true(any(coef(fit) - 1.96 * fit$se < 0))
  ci90 <- confint(fit, c("kappa_s", "nu0"), level = 0.9)
  expect_identical(dimnames(ci90), list(c("kappa_s", "nu0"), c("5 %", "95 %")))
  expect_true(all(ci90[, 1] > ci[c(2, 5), 1] & ci90[, 2] < ci[c(2, 5), 2]))
  expect_identical(confint(fit, 2), ci["kappa_s", , drop = FALSE])
  expect_error(confint(fit, level = 1), class = "pellandro_error_value")
  expect_error(confint(fit, "sig2"), class = "pellandro_error_value")
})
