# fit_hmm(): the seed, the warnings that a fit needs a second look, the
# plot's panels, and the starts argument shared with fit_intervals().

test_that("a seed makes the fit reproducible and leaves the session's stream", {
  set.seed(21)
  before <- .Random.seed
  a <- fit_hmm(regime_series, 3, seed = 5)
  expect_identical(.Random.seed, before)
  b <- fit_hmm(regime_series, 3, seed = 5)
  expect_identical(a$start_loglik, b$start_loglik)
  expect_identical(a$seed, 5)
  # The same as set.seed() before an unseeded fit.
  set.seed(5)
  c <- fit_hmm(regime_series, 3)
  expect_identical(c$start_loglik, a$start_loglik)
  # Starts that differ by seed differ in where they end.
  d <- fit_hmm(regime_series, 3, seed = 6)
  expect_false(identical(d$start_loglik[-1], a$start_loglik[-1]))
  # Without a .Random.seed, a seeded fit creates none.
  rm(".Random.seed", envir = globalenv())
  fit_hmm(regime_series, 2, seed = 1)
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  for (bad in list("1", c(1, 2), NA_real_, Inf, 3e9)) {
    expect_error(fit_hmm(regime_series, 2, seed = bad), class = "pellandro_error")
  }
})

test_that("reaching max_iter without convergence warns", {
  w <- expect_warning(fit <- fit_hmm(regime_series, 3, seed = 1, max_iter = 20),
                      class = "pellandro_warning_convergence")
  expect_match(conditionMessage(w), "`max_iter` = 20", fixed = TRUE)
  expect_false(fit$converged)
  expect_identical(fit$iterations, 20L)
  # A converged fit is quiet, and so is one that converges exactly at the
  # last allowed iteration.
  expect_no_warning(full <- fit_hmm(regime_series, 3, seed = 1))
  expect_no_warning(fit_hmm(regime_series, 3, seed = 1,
                            max_iter = full$iterations))
})

test_that("a state collapsed onto repeated values warns; others do not", {
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  w <- expect_warning(fit <- fit_hmm(dax, 3, seed = 1),
                      class = "pellandro_warning_variance_floor")
  at_floor <- which(fit$sd <= sqrt(fit$var_floor) * (1 + 1e-6))
  expect_length(at_floor, 1L)
  expect_lt(abs(fit$mean[[at_floor]]), 1e-6)
  expect_match(conditionMessage(w),
               "the value 0 occurs 73 times in the series", fixed = TRUE)
  # The collapse inflates the log-likelihood far beyond the two-state fit.
  two <- fit_hmm(dax, 2, seed = 1)
  expect_gt(fit$loglik - two$loglik, 150)
  # Ties spread by noise narrower than the floor's sd still collapse, now
  # onto a cluster; the documented floor for daily returns keeps the state.
  set.seed(2)
  jittered <- dax + runif(length(dax), -5e-6, 5e-6)
  w <- expect_warning(fit_hmm(jittered, 3, seed = 1),
                      class = "pellandro_warning_variance_floor")
  expect_match(conditionMessage(w), "decoded observations within \\[-?[0-9.e-]+, ")
  expect_no_warning(floored <- fit_hmm(dax, 3, seed = 1, var_floor = 1e-6))
  expect_true(all(floored$sd > 0.005))
  # Real series without ties: no warning.
  expect_no_warning(fit_hmm(as.numeric(Nile), 2, seed = 1))
  expect_no_warning(fit_hmm(dax, 2, seed = 1))
})

test_that("plot() draws both panels, each alone, and refuses others", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  fit <- fit_hmm(Nile, 2, seed = 1)
  expect_identical(fit$time, as.numeric(time(Nile)))
  for (w in list(1, 2, 1:2, c(2, 1))) expect_identical(plot(fit, which = w), fit)
  for (w in list(3, 0, "1", integer(), NA_real_)) {
    expect_error(plot(fit, which = w), class = "pellandro_error")
  }
  expect_identical(fit_hmm(regime_series, 2, seed = 1)$time, as.numeric(1:300))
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
