# The random number state: native calls leave it as they found it.

test_that("native calls leave the random number state as they found it", {
  # Each native wrapper enters Rcpp's random-number scope, which writes a
  # seed into a session without one; future then takes every parallel call
  # for one that draws random numbers.
  had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (had) saved <- .Random.seed
  on.exit(if (had) assign(".Random.seed", saved, envir = globalenv()))
  calls <- list(
    changes = quote(detect_changes(Nile)),
    hmm_seeded = quote(fit_hmm(regime_series, 2, seed = 1)),
    decode = quote(hmm_decode(matrix(0, 3, 2), log(matrix(0.5, 2, 2)),
                              log(c(0.5, 0.5)))),
    intervals = quote(fit_intervals(interval_series[1:200], n_starts = 1)),
    loglik = quote(interval_loglik(interval_series, coef(fit_intervals(
      interval_series[1:200], n_starts = 1))))
  )
  for (nm in names(calls)) {
    if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
    eval(calls[[nm]])
    expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE),
                 label = nm)
  }
  # With a seed in place, the calls leave it unchanged.
  set.seed(3)
  before <- .Random.seed
  for (nm in names(calls)) eval(calls[[nm]])
  expect_identical(.Random.seed, before)

  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  expect_no_warning(future.apply::future_lapply(
    list(Nile, regime_series), function(x) detect_changes(x)$changepoints))
})
