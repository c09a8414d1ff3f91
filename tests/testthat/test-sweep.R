# Every routine and exported function answers every kind of argument with a
# well-formed result or a clear R error, and the session goes on.

test_that("the Viterbi routine survives the argument sweep", {
  set.seed(5)
  h <- random_hmm(4, 2)
  res <- sweep_arguments(
    Pellandro:::viterbi_call, h,
    valid = function(x) is.integer(x) && is.null(attributes(x)) &&
      all(x >= 1L, na.rm = FALSE)
  )
  expect_identical(res$bad, character())
})

test_that("the forward-backward routine survives the argument sweep", {
  set.seed(6)
  h <- random_hmm(4, 2)
  res <- sweep_arguments(
    Pellandro:::hmm_fb_call, h,
    valid = function(x) {
      identical(names(x), c("gamma", "xi", "loglik")) &&
        is.double(x$gamma) && is.matrix(x$gamma) &&
        is.double(x$xi) && identical(dim(x$xi), rep(ncol(x$gamma), 2L)) &&
        is.double(x$loglik) && length(x$loglik) == 1L
    }
  )
  expect_identical(res$bad, character())
})

test_that("the change-point routine survives the argument sweep", {
  args <- list(series = c(0, 0.2, -0.1, 3, 3.2, 2.9, 3.1), boundary_time = 0:7,
               min_duration = 0, min_length = 2L, penalty = 1, meanvar = 0L,
               sigma2 = 0.1, var_floor = 1e-6)
  res <- sweep_arguments(
    Pellandro:::pelt_call, args,
    valid = function(x, a) {
      n <- length(a$series)
      is.integer(x) && is.null(attributes(x)) && !anyNA(x) &&
        all(x >= 1L & x <= n - 1L) && !is.unsorted(x, strictly = TRUE)
    }
  )
  expect_identical(res$bad, character())
  expect_gt(res$results, 0L)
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

# Exported functions: the same sweep, with valid base arguments on small data.
# Errors must be classed ("pellandro_error") or R's own missing-argument
# error; results must have the documented class, names, types and lengths.

sweep_series <- function() {
  set.seed(11)
  c(rnorm(15), rnorm(15, 4))
}
sweep_params <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1,
                  noise_rate = 0.02)
sweep_rr <- function(n = 60L) {
  simulate_intervals(n, sweep_params, nu0 = 1, sig2 = 0.04, seed = 3)
}

is_number <- function(x) is.double(x) && length(x) == 1L && !is.na(x)

well_formed_changes <- function(x) {
  n <- length(x$x)
  seg <- x$segments
  cp <- x$changepoints
  inherits(x, "pellandro_changes") &&
    all(c("changepoints", "segments", "penalty", "penalty_name", "cost",
          "sigma2", "var_floor", "min_length", "min_duration", "objective",
          "x", "time", "boundary_time", "call") %in% names(x)) &&
    is.integer(cp) && all(cp >= 1L & cp < n) && !is.unsorted(cp, strictly = TRUE) &&
    is.data.frame(seg) && nrow(seg) == length(cp) + 1L &&
    identical(names(seg), c("start", "end", "n", "start_time", "end_time",
                            "mean", "variance", "cost")) &&
    sum(seg$n) == n && all(vapply(seg, is.numeric, logical(1))) &&
    !anyNA(seg[c("start", "end", "n", "mean", "variance", "cost")]) &&
    is_number(x$penalty) && x$penalty >= 0 &&
    x$penalty_name %in% c("BIC", "MBIC", "AIC", "manual") &&
    x$cost %in% c("mean", "meanvar") && is_number(x$objective) &&
    is.finite(x$objective) && is.double(x$x) && length(x$time) == n &&
    length(x$boundary_time) == n + 1L
}

test_that("detect_changes() and changes_path() survive the argument sweep", {
  x <- sweep_series()
  base <- list(x = x, times = NULL, cost = "mean", penalty = "BIC",
               min_length = 2L, min_duration = 0, sigma2 = NULL,
               var_floor = NULL)
  res <- sweep_arguments(detect_changes, base, well_formed_changes,
                         classed = TRUE)
  expect_identical(res$bad, character())
  expect_identical(res$calls, 8L * n_sweep_values)
  expect_gt(res$results, 0L)

  # 1e5 penalties would be 1e5 searches: a shorter "large" value.
  path_ok <- function(x) {
    p <- x$path
    inherits(x, "pellandro_changes_path") &&
      identical(names(x), c("path", "changepoints", "fits", "type",
                            "penalty_range", "call")) &&
      is.data.frame(p) && nrow(p) >= 1L && !anyNA(p) &&
      if (x$type == "grid") {
        identical(names(p), c("penalty", "n_changes", "cost", "objective")) &&
          !is.unsorted(p$penalty, strictly = TRUE)
      } else {
        identical(names(p), c("penalty_from", "penalty_to", "n_changes", "cost")) &&
          all(p$penalty_from <= p$penalty_to) &&
          identical(p$penalty_from[-1L], p$penalty_to[-nrow(p)]) &&
          !is.unsorted(-p$n_changes, strictly = TRUE)
      } &&
      is.integer(p$n_changes) && length(x$changepoints) == nrow(p) &&
      length(x$fits) == nrow(p) &&
      all(vapply(x$fits, well_formed_changes, logical(1))) &&
      identical(p$n_changes, lengths(x$changepoints))
  }
  res <- sweep_arguments(
    changes_path,
    list(x = x, penalties = c(1, 5, 20), times = NULL, cost = "meanvar",
         min_length = 2L, min_duration = 0, sigma2 = NULL, var_floor = NULL),
    path_ok, classed = TRUE, large = 1e3
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 8L * n_sweep_values)
  expect_gt(res$results, 0L)
})

test_that("hmm_decode(), hmm_posterior() and fit_hmm() survive the argument sweep", {
  set.seed(7)
  h <- random_hmm(5, 2)
  n_steps <- function(args) nrow(args$log_emission)
  res <- sweep_arguments(
    hmm_decode, h, classed = TRUE,
    valid = function(x, args) is.integer(x) && is.null(attributes(x)) &&
      length(x) == n_steps(args) && all(x %in% 1:2)
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 3L * n_sweep_values)
  expect_gt(res$results, 0L)

  res <- sweep_arguments(
    hmm_posterior, h, classed = TRUE,
    valid = function(x, args) {
      identical(names(x), c("gamma", "xi", "loglik")) &&
        is.double(x$gamma) && identical(dim(x$gamma), c(n_steps(args), 2L)) &&
        is.double(x$xi) && identical(dim(x$xi), c(2L, 2L)) &&
        is_number(x$loglik) && is.finite(x$loglik) &&
        all(abs(rowSums(x$gamma) - 1) < 1e-8) &&
        abs(sum(x$xi) - (n_steps(args) - 1)) < 1e-8
    }
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 3L * n_sweep_values)
  expect_gt(res$results, 0L)

  hmm_ok <- function(x, args) {
    k <- as.integer(args$k)
    n <- length(x$x)
    inherits(x, "pellandro_hmm") &&
      all(c("mean", "sd", "transition", "initial", "loglik", "loglik_path",
            "iterations", "converged", "start_loglik", "posterior", "states",
            "x", "call") %in% names(x)) &&
      n == length(args$x) && is.double(x$mean) && length(x$mean) == k &&
      !is.unsorted(x$mean) && length(x$sd) == k && all(x$sd > 0) &&
      identical(dim(x$transition), c(k, k)) &&
      all(abs(rowSums(x$transition) - 1) < 1e-8) &&
      length(x$initial) == k && abs(sum(x$initial) - 1) < 1e-8 &&
      is_number(x$loglik) && is.finite(x$loglik) &&
      length(x$loglik_path) == x$iterations && is.logical(x$converged) &&
      length(x$start_loglik) == as.integer(args$n_starts) &&
      identical(dim(x$posterior), c(n, k)) &&
      is.integer(x$states) && length(x$states) == n && all(x$states %in% 1:k)
  }
  res <- sweep_arguments(
    fit_hmm,
    list(x = sweep_series(), k = 2L, family = "gaussian", n_starts = 2L,
         max_iter = 20L, tol = 1e-8, var_floor = NULL, seed = NULL),
    hmm_ok, classed = TRUE
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 8L * n_sweep_values)
  expect_gt(res$results, 0L)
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
    n <- length(args$rr)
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
      (!isTRUE(args$states) ||
         identical(names(x), c("LL_star", "nu0", "sig2", diag_names)) &&
         all(vapply(x[diag_names], function(v) is.double(v) && length(v) == n,
                    logical(1))))
  }
  res <- sweep_arguments(
    interval_loglik,
    list(rr = sweep_rr(), params = sweep_params, gate = gate_control(),
         states = TRUE),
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

well_formed_interval_fit <- function(x, n, starts) {
  co <- x$coefficients
  inherits(x, "pellandro_interval_fit") &&
    all(c("coefficients", "free", "se", "vcov", "nu0", "se_nu0", "sig2",
          "LL_star", "loglik", "n", "n_used", "states", "starts",
          "convergence", "message", "counts", "gate", "method", "call") %in%
          names(x)) &&
    is.double(co) && identical(names(co), c("kappa_p", "kappa_s", "var_ratio",
                                            "noise_rate")) &&
    all(is.finite(co) & co >= 0) && length(x$se) == 4L &&
    identical(dim(x$vcov), c(4L, 4L)) && is_number(x$nu0) &&
    is_number(x$sig2) && x$sig2 > 0 && is_number(x$LL_star) &&
    is.finite(x$LL_star) && is_number(x$loglik) && identical(x$n, n) &&
    x$n_used >= 2L && x$n_used <= n && is.data.frame(x$states) &&
    nrow(x$states) == n && is.data.frame(x$starts) &&
    nrow(x$starts) == starts && is.integer(x$convergence) &&
    is.character(x$boundary) && !anyNA(x$boundary)
}

test_that("fit_intervals() and fit_intervals_many() survive the argument sweep", {
  rr <- sweep_rr()
  # A fit of 1e5 intervals takes seconds: a shorter "large" value.
  res <- sweep_arguments(
    fit_intervals,
    list(rr = rr, start = NULL, fixed = NULL, gate = gate_control(),
         method = "L-BFGS-B", n_starts = 1L),
    classed = TRUE, large = 1e3,
    valid = function(x, args) {
      well_formed_interval_fit(x, length(args$rr), as.integer(args$n_starts))
    }
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 6L * n_sweep_values)
  expect_gt(res$results, 0L)

  est_names <- c("series", "ok", "n", "kappa_p", "kappa_s", "var_ratio",
                 "noise_rate", "se_kappa_p", "se_kappa_s", "se_var_ratio",
                 "se_noise_rate", "nu0", "se_nu0", "sig2", "loglik",
                 "convergence", "boundary", "warning", "error")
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

test_that("the methods work on a result of every exported function", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  x <- sweep_series()
  rr <- sweep_rr()

  ch <- detect_changes(x)
  expect_output(expect_identical(print(ch), ch), "change point")
  expect_output(print(summary(ch)), "objective")
  expect_identical(plot(ch), ch)
  expect_identical(nrow(as.data.frame(ch)), length(x))
  expect_length(coef(ch), nrow(ch$segments))
  expect_s3_class(logLik(ch), "logLik")
  expect_true(is.finite(stats::BIC(ch)))
  expect_identical(nobs(ch), length(x))

  path <- changes_path(x, penalties = c(1, 5, 20))
  expect_output(expect_identical(print(path), path), "penalties")
  expect_identical(plot(path), path)
  expect_identical(as.data.frame(path), path$path)

  set.seed(2)
  hm <- fit_hmm(x, k = 2, n_starts = 2, max_iter = 50)
  expect_output(expect_identical(print(hm), hm), "hidden-Markov")
  expect_output(print(summary(hm)), "BIC")
  expect_identical(plot(hm), hm)
  expect_identical(plot(hm, which = 2), hm)
  expect_true(is.finite(stats::AIC(hm)))
  expect_identical(nobs(hm), length(x))
  for (type in c("posterior", "viterbi")) {
    f <- fitted(hm, type = type)
    expect_true(is.double(f) && length(f) == length(x) && all(is.finite(f)))
  }
  pr <- predict(hm, n_ahead = 3)
  expect_identical(dim(pr), c(3L, 5L))
  expect_equal(rowSums(pr[c("p_state1", "p_state2")]), rep(1, 3))

  expect_output(print(gate_control(cut = 10)), "cut = 10")
  expect_output(print(interval_loglik(rr, sweep_params, states = TRUE)),
                "LL_star = .*Per-interval")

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

  many <- suppressWarnings(
    fit_intervals_many(list(a = rr, broken = c(1, NA)), n_starts = 1,
                       use_future = FALSE),
    classes = "pellandro_warning_many")
  expect_output(expect_identical(print(many), many), "2 series \\(1 failed\\)")
})
