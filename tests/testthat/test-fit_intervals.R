# fit_intervals(): recovery of known parameters, standard errors, the
# exchanged components, fixed parameters and starts, failures, the units,
# boundary fits, the memo of the search, confint() and the methods, the
# argument sweep, and the warnings of a doubtful fit (the gate's coverage,
# event times, parameters not identified) with the labels of the
# components.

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
  # standard errors are undefined and whose estimates sit at the edge, or
  # fits near that edge whose noise_rate the data do not identify: the
  # comparison is over the interior, identified fits. The spread is
  # measured robustly, by the MAD.
  reps <- t(vapply(1:24, function(i) {
    fit <- suppressWarnings(
      fit_intervals(simulate_setting(s, 1000, seed = 100 + i)),
      classes = c("pellandro_warning_boundary",
                  "pellandro_warning_unidentified"))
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

test_that("fit_intervals() takes n_starts; starts still works, with a warning", {
  rr <- interval_series[1:300]
  new <- fit_intervals(rr, n_starts = 2)
  expect_warning(old <- fit_intervals(rr, starts = 2),
                 class = "pellandro_warning_deprecated")
  expect_identical(old$coefficients, new$coefficients)
  expect_identical(nrow(old$starts), 2L)
  expect_error(suppressWarnings(fit_intervals(rr, starts = 2, n_starts = 2)),
               class = "pellandro_error_value")
  expect_error(suppressWarnings(fit_intervals(rr, starts = 0)),
               "`starts` must be a single whole number >= 1")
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

test_that("a gate that flattens the likelihood and crossed bounds are refused", {
  rr <- simulate_intervals(300, c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1,
                                  noise_rate = 0.02),
                           nu0 = 1, sig2 = 0.04, seed = 1)
  tiny <- gate_control(scale = 1e-300)
  # Each case: the arguments after the series, the class of the error and
  # what its message says.
  cases <- list(
    list(list(gate = tiny, n_starts = 1), "gate",
         "puts all 300 intervals \\(100%\\) at its cap.*larger `scale`"),
    list(list(gate = gate_control(scale = 1e-300, cut = Inf)), "gate",
         "the cut admits them all"),
    list(list(gate = tiny, method = "Nelder-Mead"), "gate", "nothing to fit"),
    list(list(lower = rep(1, 4), upper = rep(0, 4)), "value",
         "`lower` must be at most `upper`.*not 1 > 0 for kappa_p"),
    list(list(lower = 100), "value",
         "`lower` must be at most the upper bound of the search"),
    list(list(upper = c(0, 0, 0, -100)), "value",
         "`upper` must be at least the lower bound.*for noise_rate"),
    list(list(lower = Inf, upper = Inf), "value", "`lower` must be below Inf"),
    list(list(upper = -Inf), "value", "`upper` must be above -Inf"),
    list(list(lower = rep(0, 3)), "length", "`lower` must be .* length 4"),
    list(list(fixed = c(noise_rate = 0.02), upper = rep(5, 4)), "length",
         "`upper` must be .* length 3 .*not of length 4"),
    list(list(lower = "-1"), "type", "`lower` must be a number"),
    list(list(upper = list(1, 2, 3, 4)), "type", "not a list of length 4"),
    list(list(lower = c(NA, 0, 0, 0)), "missing", "free of NA, not NA at position 1"),
    list(list(lower = c(a = 1, b = 1, c = 1, d = 1)), "value",
         "named by the free parameters")
  )
  for (cs in cases) {
    err <- expect_error(eval(as.call(c(quote(fit_intervals), list(rr),
                                       cs[[1]]))),
                        class = paste0("pellandro_error_", cs[[2]]))
    expect_match(conditionMessage(err), paste0("^fit_intervals\\(\\): .*", cs[[3]]))
  }

  # Most intervals capped but not all: the search cannot leave its start,
  # and the fit says so instead of reporting the start as an estimate; no
  # parameter is identified there.
  w <- expect_warning(
    flat <- suppressWarnings(
      fit_intervals(rr, gate = gate_control(scale = 1e-4, power = 4),
                    n_starts = 1),
      classes = "pellandro_warning_unidentified"),
    class = "pellandro_warning_convergence")
  expect_match(conditionMessage(w),
               "flat around the start values.*286 of the 300 intervals \\(95.3%\\)")
  expect_identical(flat$convergence, 2L)
  expect_identical(flat$unidentified, names(coef(flat)))
  expect_equal(unname(unlist(flat$starts[1L, flat$free])),
               unname(coef(flat)), tolerance = 1e-4)
  expect_output(print(flat), "did not converge \\(code 2: the likelihood is flat")

  # No false alarm: with the noise held at zero the gate inflates nothing;
  # an ordinary fit, and one started at its own maximum (where the search
  # does not move but the likelihood is curved), warn of nothing; bounds
  # named in another order are the same bounds.
  expect_no_warning(zero <- fit_intervals(rr, gate = tiny, n_starts = 1,
                                          fixed = c(noise_rate = 0)))
  expect_identical(zero$convergence, 0L)
  expect_no_warning(fit <- fit_intervals(interval_series))
  expect_no_warning(again <- fit_intervals(interval_series, start = coef(fit),
                                           n_starts = 1))
  expect_identical(again$convergence, 0L)
  expect_equal(again$LL_star, fit$LL_star, tolerance = 1e-9)
  up <- log(c(kappa_p = 0.3, kappa_s = 0.3, var_ratio = 100, noise_rate = 10))
  bounded <- suppressWarnings(fit_intervals(interval_series, upper = up),
                              classes = "pellandro_warning_boundary")
  expect_identical(
    suppressWarnings(fit_intervals(interval_series, upper = rev(up)),
                     classes = "pellandro_warning_boundary")$coefficients,
    bounded$coefficients)
})

test_that("methods return the shapes R users expect", {
  fit <- fit_intervals(interval_series)
  n <- length(interval_series)
  # The default gate leaves out the few intervals that double or halve.
  n_used <- sum(fit$diagnostics$used)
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
  st <- fit$diagnostics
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
  used <- fit$diagnostics$gate_multiplier < 1.5
  expect_identical(fit$diagnostics$used, used)
  expect_identical(nobs(fit), sum(used))
  expect_lt(nobs(fit), length(rr))
  expect_equal(fit$loglik, fit$LL_star - sum(used) / 2 * (1 + log(2 * pi)))
})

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
  s <- fit$diagnostics
  b <- base$diagnostics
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
    expect_equal(fit$diagnostics$implied_rr, minutes$diagnostics$implied_rr * c,
                 tolerance = 1e-6, label = lab)
    expect_equal(fit$diagnostics$std_innov, minutes$diagnostics$std_innov,
                 tolerance = 1e-6, label = lab)
    expect_true("the noise dominates (both components vanish)" %in%
                  fit$boundary, label = lab)
  }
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

test_that("interval results answer the model methods, or say why not", {
  rr <- interval_series[1:300]
  p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
  fit <- fit_intervals(rr, n_starts = 1)
  many <- fit_intervals_many(list(a = rr, broken = c(1, NA)), n_starts = 1,
                             use_future = FALSE)
  # With cut = Inf every interval enters, so the count needs no diagnostics.
  ev <- interval_loglik(rr, p, gate = gate_control(cut = Inf))
  ev_diagnostics <- interval_loglik(rr, p, diagnostics = TRUE)
  ev_cut <- interval_loglik(rr, p, gate = gate_control(cut = 1.5))
  ev_cut_diagnostics <- interval_loglik(rr, p,
                                        gate = gate_control(cut = 1.5),
                                        diagnostics = TRUE)
  used <- sum(ev_cut_diagnostics$gate_multiplier < 1.5)
  table <- list(
    list(ev, coef, c(p, nu0 = ev$nu0, sig2 = ev$sig2)),
    list(ev, nobs, 300L),
    list(ev, function(o) as.numeric(logLik(o)),
         ev$LL_star - 150 * (1 + log(2 * pi))),
    list(ev, function(o) attr(logLik(o), "df"), 2L),
    list(ev_diagnostics, fitted, ev_diagnostics$implied_rr),
    list(ev_diagnostics, residuals, ev_diagnostics$std_innov),
    list(ev_cut_diagnostics, nobs, used),
    list(many, coef, rbind(a = coef(many$fits$a),
                           broken = stats::setNames(rep(NA_real_, 4), names(p)))),
    list(fit, function(o) tidy(o)$estimate, c(unname(coef(fit)), fit$nu0)),
    list(fit, function(o) tidy(o)$std.error, c(unname(fit$se), fit$se_nu0)),
    list(fit, function(o) augment(o)$.fitted, fitted(fit)),
    list(fit, function(o) augment(o)$.resid, residuals(fit)),
    list(fit, function(o) glance(o)$logLik, as.numeric(logLik(fit))),
    list(fit, function(o) nrow(as.data.frame(o)), 300L),
    list(many, function(o) glance(o)$ok, c(TRUE, FALSE)),
    list(many, function(o) tidy(o)$estimate,
         c(unname(coef(many$fits$a)), many$fits$a$nu0))
  )
  for (row in table) expect_equal(row[[2]](row[[1]]), row[[3]])
  # The summary's intervals are the tidy ones, from the same computation.
  ci <- summary(fit)$coefficients
  expect_identical(tidy(fit)$conf.low, unname(ci[, "2.5 %"]))
  expect_identical(tidy(fit, conf.level = 0.8)[c("conf.low", "conf.high")],
                   data.frame(conf.low = unname(confint(fit, level = 0.8)[, 1]),
                              conf.high = unname(confint(fit, level = 0.8)[, 2])))
  expect_equal(tidy(fit, conf.level = 0.9)$conf.high[5],
               fit$nu0 + qnorm(0.95) * fit$se_nu0)
  refused <- list(
    list(many, fitted), list(many, residuals), list(many, logLik),
    list(many, nobs), list(ev, fitted), list(ev, residuals),
    list(ev_cut, nobs), list(ev_cut, logLik)
  )
  for (row in refused) {
    expect_error(row[[2]](row[[1]]), class = "pellandro_error_method")
  }
})

test_that("fit_intervals() and fit_intervals_many() survive the argument sweep", {
  rr <- sweep_rr()
  # A fit of 1e5 intervals takes seconds: a shorter "large" value.
  res <- sweep_arguments(
    fit_intervals,
    list(x = rr, start = NULL, fixed = NULL, gate = gate_control(),
         method = "L-BFGS-B", n_starts = 1L),
    classed = TRUE, large = 1e3,
    valid = function(x, args) {
      well_formed_interval_fit(x, length(args$x), as.integer(args$n_starts))
    }
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 6L * n_sweep_values)
  expect_gt(res$results, 0L)

  est_names <- c("series", "ok", "n", "kappa_p", "kappa_s", "var_ratio",
                 "noise_rate", "se_kappa_p", "se_kappa_s", "se_var_ratio",
                 "se_noise_rate", "nu0", "se_nu0", "sig2", "loglik",
                 "convergence", "left_out", "boundary", "warning", "error")
  many_ok <- function(x, args) {
    est <- x$estimates
    m <- length(args$series_list)
    inherits(x, "pellandro_interval_fits") &&
      identical(names(x), c("fits", "estimates", "call")) &&
      length(x$fits) == m &&
      is.data.frame(est) && nrow(est) == m &&
      identical(names(est), est_names) && is.logical(est$ok) &&
      !anyNA(est$ok) && identical(is.na(est$error), est$ok) &&
      all(nzchar(est$error[!est$ok])) &&
      identical(vapply(x$fits, inherits, logical(1), "pellandro_interval_fit"),
                stats::setNames(est$ok, names(x$fits)))
  }
  # `n_starts` goes through `...` to every fit: a bad value fails each series
  # and is reported in the table, not raised.
  res <- sweep_arguments(
    fit_intervals_many,
    list(series_list = list(a = rr, b = rr[1:40]), n_starts = 1L,
         use_future = FALSE),
    many_ok, classed = TRUE, large = 1e3
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 3L * n_sweep_values)
  expect_gt(res$results, 0L)
})

test_that("the methods work on a fit to the sweep's intervals", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  rr <- sweep_rr()
  fit <- suppressWarnings(fit_intervals(rr, n_starts = 1),
                          classes = "pellandro_warning_boundary")
  expect_output(expect_identical(print(fit), fit), "Interval model fit")
  expect_identical(dim(confint(fit)), c(5L, 2L))
  expect_output(print(summary(fit)), "AIC")
  expect_identical(plot(fit), fit)
  expect_identical(coef(fit), fit$coefficients)
  expect_identical(dim(vcov(fit)), c(4L, 4L))
  expect_true(is.finite(stats::BIC(fit)))
  expect_identical(nobs(fit), fit$n_used)
  expect_length(residuals(fit), length(rr))
  expect_length(residuals(fit, type = "ungated"), length(rr))
  expect_length(fitted(fit), length(rr))
})

test_that("a gate that leaves out much of the series warns, and every summary shows the share", {
  set.seed(1)
  poisson <- diff(cumsum(rexp(600, 2)))
  cases <- list(
    list("Poisson process", poisson, gate_control(), TRUE),
    list("faithful$eruptions", faithful$eruptions, gate_control(), TRUE),
    list("Poisson process, gate off", poisson, gate_control(scale = Inf),
         FALSE),
    list("interval_series", interval_series, gate_control(), FALSE)
  )
  for (cs in cases) {
    lab <- cs[[1]]
    ws <- list()
    fit <- withCallingHandlers(
      fit_intervals(cs[[2]], gate = cs[[3]]),
      warning = function(w) {
        ws[[length(ws) + 1L]] <<- w
        invokeRestart("muffleWarning")
      })
    gated <- Filter(function(w) inherits(w, "pellandro_warning_gate"), ws)
    out <- sum(!fit$diagnostics$used)
    expect_equal(fit$left_out, out / length(cs[[2]]), label = lab)
    expect_identical(glance(fit)$left_out, fit$left_out, label = lab)
    expect_length(gated, as.integer(cs[[4]]))
    if (cs[[4]]) {
      expect_gt(fit$left_out, 0.2, label = lab)
      expect_match(conditionMessage(gated[[1]]),
                   sprintf("The gate leaves %d of the %d intervals .*gate_control\\(scale = Inf\\)",
                           out, length(cs[[2]])), label = lab)
      expect_output(print(fit), sprintf(
        "on %d of %d intervals, %d \\(.*%%\\) left out by the gate, more than 20%%",
        fit$n_used, fit$n, out), label = lab)
      expect_output(print(summary(fit)), "in the likelihood: .*more than 20%",
                    label = lab)
    } else {
      expect_lte(fit$left_out, 0.2, label = lab)
      expect_no_match(paste(capture.output(print(fit)), collapse = "\n"),
                      "more than 20%", label = lab)
    }
  }
  many <- suppressWarnings(fit_intervals_many(
    list(poisson = poisson, clean = interval_series), use_future = FALSE))
  expect_identical(many$estimates$left_out,
                   vapply(many$fits, `[[`, numeric(1), "left_out"),
                   ignore_attr = TRUE)
  expect_output(print(many), "left_out")
  expect_identical(glance(many)$left_out, many$estimates$left_out)
})

test_that("event times passed as intervals warn and suggest diff()", {
  set.seed(2)
  times <- cumsum(rexp(200))
  cases <- list(
    list("event times", times, TRUE),
    list("event times since an epoch", 1.7e9 + 60 * times, TRUE),
    list("times with ties", sort(c(times, times[1:20])), TRUE),
    list("their intervals", diff(times), FALSE),
    list("nine times", times[1:9], FALSE),
    list("a constant series", rep(0.8, 50), FALSE)
  )
  for (cs in cases) {
    got <- NULL
    withCallingHandlers(
      suppressWarnings(fit_intervals(cs[[2]], n_starts = 1),
                       classes = c("pellandro_warning_boundary",
                                   "pellandro_warning_gate",
                                   "pellandro_warning_unidentified",
                                   "pellandro_warning_convergence")),
      pellandro_warning_event_times = function(w) {
        got <<- w
        invokeRestart("muffleWarning")
      })
    expect_identical(!is.null(got), cs[[3]], label = cs[[1]])
    if (cs[[3]]) {
      expect_match(conditionMessage(got), "never decreases.*`diff\\(x\\)`",
                   label = cs[[1]])
    }
  }
})

test_that("parameters the data do not identify are named, without intervals", {
  # Decay rates held equal: the two components are one, and var_ratio and
  # noise_rate move along a ridge.
  w <- expect_warning(
    tied <- fit_intervals(interval_series,
                          fixed = c(kappa_p = 0.1, kappa_s = 0.1)),
    class = "pellandro_warning_unidentified")
  expect_match(conditionMessage(w),
               "do not identify var_ratio, noise_rate: kappa_p and kappa_s are equal.*flat")

  # A series of 300 intervals whose noise the data cannot pin down once X_p
  # is held very fast (almost white, like the noise): the decay rates differ,
  # but the Hessian is flat along noise_rate alone.
  rr <- simulate_setting(interval_settings$slower, 300, seed = 3)
  w <- expect_warning(faint <- fit_intervals(rr, fixed = c(kappa_p = 1000)),
                      class = "pellandro_warning_unidentified")
  expect_match(conditionMessage(w),
               "do not identify noise_rate: the likelihood is flat along noise_rate")
  expect_identical(faint$unidentified, "noise_rate")
  expect_true(all(is.finite(faint$se[c("kappa_s", "var_ratio")])))
  expect_true(all(is.na(confint(faint)["noise_rate", ])))
  expect_identical(tied$unidentified, c("var_ratio", "noise_rate"))
  expect_true(all(is.na(tied$se[c("var_ratio", "noise_rate")])))
  expect_true(all(is.na(confint(tied)[c("var_ratio", "noise_rate"), ])))
  expect_true(all(is.finite(confint(tied)["nu0", ])))
  expect_output(print(summary(tied)),
                "var_ratio .*undefined undefined undefined.*Not identified.*: kappa_p and kappa_s equal")
  expect_output(print(tied), "neither is the fast component")

  # The coal-mining disaster gaps (in years and in days): the fit stops on
  # a ridge where kappa_p and kappa_s all but coincide, and says so in both
  # units; kappa_p, the common decay rate, keeps its interval.
  skip_if_not_installed("boot")
  gaps <- diff(sort(boot::coal$date))
  gaps <- gaps[gaps > 0]
  for (c in c(1, 365.25)) {
    lab <- sprintf("coal gaps, c = %g", c)
    ws <- list()
    fit <- withCallingHandlers(fit_intervals(gaps * c), warning = function(w) {
      ws[[length(ws) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    lost <- Filter(function(w) inherits(w, "pellandro_warning_unidentified"),
                   ws)
    expect_length(lost, 1L)
    expect_match(conditionMessage(lost[[1]]), "likelihood is flat",
                 label = lab)
    expect_true(all(c("var_ratio", "noise_rate") %in% fit$unidentified),
                label = lab)
    expect_true(any(grepl("not identified", fit$boundary)), label = lab)
    ci <- confint(fit)
    expect_true(all(is.na(ci[fit$unidentified, ])), label = lab)
    # Which of the two equal rates the Hessian leaves flat is arbitrary; the
    # parameters still identified keep their intervals.
    kept <- setdiff(names(coef(fit)), fit$unidentified)
    expect_true(length(kept) > 0L && all(is.finite(ci[kept, ])), label = lab)
  }
})

test_that("the gaps between trading days: equal decay rates are named, not given intervals", {
  skip_if_not_installed("changepoint")
  data("ftse100", package = "changepoint", envir = environment())
  gaps <- as.numeric(diff(as.Date(ftse100[, 1])))
  suppressWarnings(expect_warning(fit <- fit_intervals(gaps),
                                  class = "pellandro_warning_unidentified"),
                   classes = "pellandro_warning_gate")
  expect_identical(fit$unidentified, c("var_ratio", "noise_rate"))
  ci <- confint(fit)
  expect_true(all(is.na(ci[c("var_ratio", "noise_rate"), ])))
  expect_true(all(is.finite(ci[c("kappa_p", "kappa_s"), ])))
})

test_that("well-identified series raise none of the warnings of a doubtful fit", {
  for (c in c(1e-3, 1, 60, 3600)) {
    expect_no_warning(fit <- fit_intervals(interval_series * c),
                      message = sprintf("interval_series, c = %g", c))
    expect_identical(fit$unidentified, character())
  }
  for (nm in names(interval_settings)) {
    for (seed in 21:22) {
      rr <- simulate_setting(interval_settings[[nm]], 2000, seed = seed)
      for (gate in list(gate_control(), gate_control(scale = Inf))) {
        expect_no_warning(fit <- fit_intervals(rr, gate = gate),
                          message = sprintf("%s, seed %d", nm, seed))
        expect_identical(fit$boundary, character())
      }
    }
  }
})

test_that("print() and plot() call the faster component the fast one", {
  free <- fit_intervals(interval_series)
  fixed <- fit_intervals(interval_series, fixed = c(noise_rate = 0.02),
                         n_starts = 3)
  expect_gt(coef(free)[["kappa_p"]], coef(free)[["kappa_s"]])
  expect_lt(coef(fixed)[["kappa_p"]], coef(fixed)[["kappa_s"]])
  expect_output(print(free), "X_p is the fast component")
  expect_output(print(fixed), "X_p is the slow component here.*noise_rate fixed")
  expect_output(print(summary(fixed)), "X_p is the slow component here")
  cases <- list(list(free, "X_p", "X_s"), list(fixed, "X_s", "X_p"))
  for (cs in cases) {
    lab <- Pellandro:::component_labels(coef(cs[[1]]), cs[[1]]$free)
    expect_identical(c(lab$top, lab$bottom), c(cs[[2]], cs[[3]]))
    expect_identical(lab$text, c(sprintf("fast component (%s)", cs[[2]]),
                                 sprintf("slow component (%s)", cs[[3]])))
  }
  # The titles drawn are those: panel 2's two titles, fast one first.
  rec <- new.env()
  rec$drawn <- character()
  suppressMessages(trace(
    "mtext", where = asNamespace("graphics"), print = FALSE,
    tracer = bquote(assign("drawn", c(.(rec)$drawn, text), envir = .(rec)))))
  on.exit(suppressMessages(untrace("mtext", where = asNamespace("graphics"))),
          add = TRUE)
  grDevices::pdf(NULL)
  plot(fixed, which = 2)
  grDevices::dev.off()
  expect_identical(rec$drawn[grepl("component \\(", rec$drawn)],
                   c("fast component (X_s)", "slow component (X_p)"))
})

# The search: the global stage, the polish and the long-series path ----------

test_that("an interior fit agrees across time units to 1e-6 in every parameter and fitted interval", {
  cases <- list(
    interval_series = as.numeric(interval_series),
    slower = simulate_setting(interval_settings$slower, 1000, seed = 7),
    fast_time = simulate_setting(interval_settings$fast_time, 1000, seed = 7)
  )
  f <- function(c) c(kappa_p = 1 / c, kappa_s = 1 / c, var_ratio = 1,
                     noise_rate = c)
  for (nm in names(cases)) {
    base <- fit_intervals(cases[[nm]])
    expect_identical(base$boundary, character(), label = nm)
    for (c in c(1e-3, 60, 3600)) {
      fit <- expect_no_warning(fit_intervals(cases[[nm]] * c))
      lab <- sprintf("%s, unit %g", nm, c)
      expect_lt(max(abs(coef(fit) / (coef(base) * f(c)) - 1)), 1e-6,
                label = paste(lab, "parameters"))
      expect_lt(max(abs(fitted(fit) / (fitted(base) * c) - 1)), 1e-6,
                label = paste(lab, "fitted"))
    }
  }
})

test_that("the default fit finds the better optimum of the coal-mining gaps", {
  skip_if_not_installed("boot")
  r <- diff(sort(boot::coal$date))
  r <- r[r > 0]
  off <- gate_control(scale = Inf)
  # A point near the better optimum, found by a wide search: X_p all but
  # vanishing and the noise large. An independent optimiser from there
  # gives the level the default fit must reach.
  near <- c(kappa_p = 0.024, kappa_s = 0.024, var_ratio = 1e-7, noise_rate = 20)
  nll <- function(theta) {
    -interval_loglik(r, stats::setNames(exp(theta), names(near)),
                     gate = off)$LL_star
  }
  best <- -stats::optim(log(near), nll, method = "BFGS")$value
  expect_gt(best, interval_loglik(r, near, gate = off)$LL_star - 1e-9)
  quiet <- function(...) suppressWarnings(fit_intervals(r, gate = off, ...))
  fit <- quiet()
  expect_gte(fit$LL_star, best - 1e-3)
  expect_equal(interval_loglik(r, coef(fit), gate = off)$LL_star, fit$LL_star,
               tolerance = 1e-12)
  # The single search from the default start stops at the other optimum,
  # more than half a unit of log-likelihood below.
  expect_lt(quiet(n_starts = 1)$LL_star, best - 0.5)
})

test_that("on a long series the starts search a shorter one and the winner ends at the maximum of the whole", {
  s <- interval_settings$slow
  rr <- simulate_setting(s, 9000, seed = 3)
  expect_false(is.null(Pellandro:::search_subseries(rr)))
  fit <- fit_intervals(rr)
  expect_identical(fit$convergence, 0L)
  expect_identical(nrow(fit$starts), 4L)
  expect_equal(fit$LL_star, max(fit$starts$LL_star), tolerance = 1e-12)
  # An optimiser on the whole series from the fit does not get higher.
  nll <- function(theta) {
    -interval_loglik(rr, stats::setNames(exp(theta), names(s$params)))$LL_star
  }
  again <- stats::optim(log(coef(fit)), nll, method = "BFGS")
  expect_lt(-again$value - fit$LL_star, 1e-3)
  expect_gte(fit$LL_star, interval_loglik(rr, s$params)$LL_star)
})

test_that("the starts run on the user's future plan with the same result", {
  skip_if_not_installed("future")
  rr <- simulate_setting(interval_settings$fast_time, 600, seed = 2)
  here <- fit_intervals(rr)
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  there <- fit_intervals(rr)
  expect_identical(there[c("coefficients", "se", "LL_star", "starts")],
                   here[c("coefficients", "se", "LL_star", "starts")])
})
