# Numerical robustness where users meet it: long sequences and extreme but
# legal parameters give finite results or the documented failure, never a
# NaN reported as a success.

test_that("forward-backward on a million steps keeps loglik finite and gamma normalised", {
  skip_if(nzchar(Sys.getenv("PELLANDRO_MEMCHECK")), "too long under valgrind")
  set.seed(8)
  n_steps <- 1e6
  means <- c(-2, 0, 2, 4)
  state <- rep(sample(4, n_steps / 250, replace = TRUE), each = 250)
  x <- rnorm(n_steps, means[state])
  le <- vapply(1:4, function(k) dnorm(x, means[k], log = TRUE), numeric(n_steps))
  tr <- matrix(0.01 / 3, 4, 4); diag(tr) <- 0.99
  fb <- Pellandro:::hmm_fb_call(le, log(tr), log(rep(0.25, 4)))
  expect_true(is.finite(fb$loglik))
  # The posteriors are not renormalised; rounding in the log-space
  # recursions grows with |loglik| (about 1.4e6 here; measured worst 2.9e-5).
  worst <- max(abs(rowSums(fb$gamma) - 1))
  expect_lt(worst, 1e-4)
  expect_equal(sum(fb$xi), n_steps - 1, tolerance = 1e-4)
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
