# The interval model from R: interval_loglik() and gate_control(), the
# intervals the likelihood admits, the units, the inputs taken as intervals,
# and the argument checks and error messages that every interval function
# shares.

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
                          diagnostics = TRUE)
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

test_that("interval_loglik is the same in every unit and equals the routine where no floor acts", {
  p <- c(kappa_p = 0.4, kappa_s = 0.04, var_ratio = 1.4, noise_rate = 0.06)
  gate <- gate_control(scale = 0.5, power = 2, cut = 3)
  base <- interval_loglik(interval_series, p, gate = gate, diagnostics = TRUE)
  # Near unit intervals the routine's floors are far: the evaluation in the
  # internal unit is the routine's own result in the user's unit.
  direct <- Pellandro:::spark_gls_call(interval_series, p[[1]], p[[2]], p[[3]],
                                       p[[4]], 0.5, 2, 3, TRUE)
  expect_equal(unclass(base)[names(direct)], direct, tolerance = 1e-10)
  f <- c(kappa_p = 1, kappa_s = 1, var_ratio = 1, noise_rate = 1)
  for (c in c(1e-6, 1e6)) {
    ev <- interval_loglik(interval_series * c, p * c(1 / c, 1 / c, 1, c),
                          gate = gate, diagnostics = TRUE)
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

test_that("interval functions take intervals as numbers, difftime, ts, zoo or xts", {
  skip_if_not_installed("zoo")
  skip_if_not_installed("xts")
  rr <- interval_series[1:400]
  p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
  base <- interval_loglik(rr, p)$LL_star
  forms <- list(
    ts = ts(rr), zoo = zoo::zoo(rr),
    xts = xts::xts(rr, as.POSIXct("2024-01-01", tz = "UTC") + cumsum(rr))[, 1],
    difftime = as.difftime(rr, units = "secs")
  )
  for (nm in names(forms)) {
    expect_identical(interval_loglik(forms[[nm]], p)$LL_star, base, label = nm)
  }
  # A difftime is taken in its own units: minutes are not seconds.
  expect_false(identical(
    interval_loglik(as.difftime(rr, units = "mins"), p)$LL_star,
    interval_loglik(rr * 60, p)$LL_star))
  fit <- fit_intervals(forms$difftime, n_starts = 1)
  expect_identical(coef(fit), coef(fit_intervals(rr, n_starts = 1)))
  refused <- list(
    list(quote(interval_loglik(as.Date("2024-01-01") + 1:10, p)), "a Date vector of length 10"),
    list(quote(fit_intervals(as.POSIXct("2024-01-01", tz = "UTC") + 1:10)),
         "a POSIXct vector of length 10"),
    list(quote(interval_loglik(matrix(rr, 200), p)), "a numeric matrix of 200 x 2")
  )
  for (cs in refused) {
    cnd <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(cnd, "pellandro_error_type")
    expect_match(conditionMessage(cnd), cs[[2]], fixed = TRUE)
  }
})

test_that("bad input gets classed errors naming the function and the argument", {
  p <- interval_settings$slow$params
  rr <- interval_series[1:50]
  fit <- fit_intervals(rr, fixed = p)
  # Expression, kind of error, part of the message after "fun(): ".
  cases <- list(
    list(quote(interval_loglik("a", p)), "type", "`x` must be a numeric vector of intervals, not \"a\""),
    list(quote(interval_loglik(matrix(1, 2, 2), p)), "type", "not a numeric matrix of 2 x 2"),
    list(quote(interval_loglik(c(1, NA, 2), p)), "missing", "`x` must be free of NA, not NA at position 2"),
    list(quote(interval_loglik(c(1, -2, 2), p)), "value", "not -2 at position 2"),
    list(quote(interval_loglik(c(1, 0, 2), p)), "value", "not 0 at position 2"),
    list(quote(interval_loglik(1, p)), "length", "`x` must be of length 2 or more, not of length 1"),
    list(quote(interval_loglik(params = p)), "missing", "`x` is missing"),
    list(quote(interval_loglik(rr)), "missing", "`params` is missing"),
    list(quote(interval_loglik(rr, p[-2])), "value", "`params` lacks kappa_s"),
    list(quote(interval_loglik(rr, c(p, kappa_x = 1))), "value", "not with the unknown name \"kappa_x\""),
    list(quote(interval_loglik(rr, c(p, kappa_p = 1))), "value", "not with kappa_p more than once"),
    list(quote(interval_loglik(rr, unname(p))), "value", "not a vector without names"),
    list(quote(interval_loglik(rr, as.character(p))), "type", "`params` must be a named numeric"),
    list(quote(interval_loglik(rr, replace(p, 3, -1))), "value", "`params[[\"var_ratio\"]]` must be a finite number > 0, not -1"),
    list(quote(interval_loglik(rr, replace(p, 1, NA))), "missing", "`params[[\"kappa_p\"]]` must be a single number, not NA"),
    list(quote(interval_loglik(rr, p, gate = list(scale = 1))), "type", "`gate` must be a gate made by gate_control(), not a list of length 1"),
    list(quote(interval_loglik(rr, p, diagnostics = NA)), "missing", "`diagnostics` must be TRUE or FALSE, not NA"),
    list(quote(interval_loglik(rr, p, diagnostics = "yes")), "type", "not \"yes\""),
    list(quote(interval_loglik(rr, p, diagnostics = c(TRUE, FALSE))), "length", "`diagnostics` must be TRUE or FALSE"),
    list(quote(gate_control(scale = 0)), "value", "`scale` must be a number > 0, not 0"),
    list(quote(gate_control(scale = NA)), "missing", "`scale` must be a single number, not NA"),
    list(quote(gate_control(power = -1)), "value", "`power` must be a finite number > 0, not -1"),
    list(quote(gate_control(power = 1:2)), "length", "not of length 2"),
    list(quote(gate_control(cut = 1)), "value", "`cut` must be a number > 1, not 1"),
    list(quote(gate_control(cut = "a")), "type", "`cut` must be a single number"),
    list(quote(fit_intervals()), "missing", "`x` is missing"),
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

test_that("gate_control(), interval_loglik() and simulate_intervals() survive the argument sweep", {
  res <- sweep_arguments(
    gate_control, list(scale = 1, power = 2, cut = Inf), classed = TRUE,
    valid = function(x) {
      inherits(x, "pellandro_gate_control") &&
        identical(names(x), c("scale", "power", "cut")) &&
        is_number(x$scale) && x$scale > 0 && is_number(x$power) &&
        is.finite(x$power) && x$power > 0 && is_number(x$cut) && x$cut > 1
    }
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 3L * n_sweep_values)
  expect_gt(res$results, 0L)

  diag_names <- c("X_p", "X_s", "X_p_var", "X_s_var", "implied_rr",
                  "std_innov", "innovations_diagnostic", "gate_multiplier")
  loglik_ok <- function(x, args) {
    n <- length(args$x)
    head_ok <- inherits(x, "pellandro_interval_loglik") &&
      identical(names(x)[1:3], c("LL_star", "nu0", "sig2")) &&
      is.double(x$LL_star) && length(x$LL_star) == 1L &&
      identical(attr(x, "n"), n) && length(attr(x, "params")) == 4L &&
      inherits(attr(x, "gate"), "pellandro_gate_control")
    if (!head_ok) return(FALSE)
    if (identical(x$LL_star, -Inf)) {
      return(identical(x$nu0, NA_real_) && identical(x$sig2, NA_real_))
    }
    is.finite(x$LL_star) && is_number(x$nu0) && is_number(x$sig2) &&
      x$sig2 > 0 &&
      (!isTRUE(args$diagnostics) ||
         identical(names(x), c("LL_star", "nu0", "sig2", diag_names)) &&
         all(vapply(x[diag_names], function(v) is.double(v) && length(v) == n,
                    logical(1))))
  }
  res <- sweep_arguments(
    interval_loglik,
    list(x = sweep_rr(), params = sweep_params, gate = gate_control(),
         diagnostics = TRUE),
    loglik_ok, classed = TRUE
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 4L * n_sweep_values)
  expect_gt(res$results, 0L)

  res <- sweep_arguments(
    simulate_intervals,
    list(n = 20L, params = sweep_params, nu0 = 1, sig2 = 0.04, dt = NULL,
         seed = 1),
    classed = TRUE,
    valid = function(x, args) {
      is.double(x) && is.null(attributes(x)) && length(x) == args$n &&
        all(is.finite(x) & x > 0)
    }
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 6L * n_sweep_values)
  expect_gt(res$results, 0L)
})

test_that("the gate and one evaluation print themselves", {
  rr <- sweep_rr()
  expect_output(print(gate_control(cut = 10)), "cut = 10")
  expect_output(print(interval_loglik(rr, sweep_params, diagnostics = TRUE)),
                "LL_star = .*Per-interval")
})
