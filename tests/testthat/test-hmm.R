# hmm_decode(), hmm_posterior() and fit_hmm(): the model reaches the routines
# the right way round, EM recovers known models and agrees with HiddenMarkov's
# Baum-Welch, and bad input gets classed errors.

simulate_hmm <- function(n, mean, sd, transition, seed) {
  set.seed(seed)
  k <- length(mean)
  s <- integer(n)
  s[1] <- sample.int(k, 1)
  for (t in 2:n) s[t] <- sample.int(k, 1, prob = transition[s[t - 1], ])
  list(x = stats::rnorm(n, mean[s], sd[s]), states = s)
}

test_that("decoding and posteriors match enumeration of all paths", {
  set.seed(31)
  for (draw in 1:4) {
    h <- random_hmm(5, 3)
    paths <- all_paths(5, 3)
    scores <- apply(paths, 1, path_log_score, h$log_emission,
                    h$log_transition, h$log_initial)
    expect_identical(
      hmm_decode(h$log_emission, h$log_transition, h$log_initial),
      unname(as.integer(paths[which.max(scores), ])))
    post <- hmm_posterior(h$log_emission, h$log_transition, h$log_initial)
    w <- exp(scores - max(scores))
    w <- w / sum(w)
    gamma <- sapply(1:3, function(k) colSums(w * (paths == k)))
    expect_equal(post$gamma, unname(gamma), tolerance = 1e-12)
    expect_equal(post$loglik, max(scores) + log(sum(exp(scores - max(scores)))),
                 tolerance = 1e-12)
    # Expected transitions from 1 to 2, counted path by path.
    n12 <- apply(paths, 1, function(p) sum(p[-5] == 1 & p[-1] == 2))
    expect_equal(post$xi[1, 2], sum(w * n12), tolerance = 1e-12)
  }
})

test_that("improper probabilities warn, -Inf is allowed, and values are used as given", {
  le <- matrix(c(-1, -2, -3, -0.5, -1, -4), 3)
  lt <- log(matrix(c(0.9, 0.2, 0.1, 0.8), 2))
  li <- log(c(0.5, 0.5))
  expect_no_warning(hmm_decode(le, lt, li))
  expect_no_warning(hmm_posterior(le, matrix(c(0, -Inf, -Inf, 0), 2), li))
  scaled <- lt + log(2)
  expect_warning(path <- hmm_decode(le, scaled, li),
                 class = "pellandro_warning_probability")
  expect_identical(path, Pellandro:::viterbi_call(le, scaled, li))
  expect_snapshot({
    (expect_warning(hmm_posterior(le, scaled, li)))
    (expect_warning(hmm_posterior(le, lt, c(0, 0))))
    (expect_warning(hmm_decode(le, log(matrix(c(0.9, 0.2, 0.3, 0.8), 2)), li)))
  })
  # An empty series decodes to an empty path with log-likelihood 0.
  expect_identical(hmm_decode(matrix(0, 0, 2), lt, li), integer(0))
  expect_identical(hmm_posterior(matrix(0, 0, 2), lt, li)$loglik, 0)
})

test_that("hmm_decode reports bad input with classed errors", {
  m <- matrix(0, 4, 2)
  lt <- log(matrix(0.5, 2, 2))
  li <- log(c(0.5, 0.5))
  expect_snapshot({
    (expect_error(hmm_decode(c(0, 0), lt, li)))
    (expect_error(hmm_decode(matrix("a", 2, 2), lt, li)))
    (expect_error(hmm_decode(as.data.frame(m), lt, li)))
    (expect_error(hmm_decode(matrix(0, 4, 0), lt, li)))
    (expect_error(hmm_decode(replace(m, 6, NA), lt, li)))
    (expect_error(hmm_decode(replace(m, 3, Inf), lt, li)))
    (expect_error(hmm_decode(m, log(matrix(0.5, 2, 3)), li)))
    (expect_error(hmm_decode(m, c(0, 0, 0, 0), li)))
    (expect_error(hmm_decode(m, replace(lt, 2, NaN), li)))
    (expect_error(hmm_decode(m, lt, log(rep(1 / 3, 3)))))
    (expect_error(hmm_decode(m, lt, "a")))
    (expect_error(hmm_decode(m, lt, c(0, NA))))
    (expect_error(hmm_decode(m, lt, c(Inf, 0))))
  })
})

test_that("hmm_posterior reports bad input with classed errors", {
  m <- matrix(0, 4, 2)
  lt <- log(matrix(0.5, 2, 2))
  li <- log(c(0.5, 0.5))
  expect_snapshot({
    (expect_error(hmm_posterior(list(1), lt, li)))
    (expect_error(hmm_posterior(m, lt)))
    (expect_error(hmm_posterior(m, t(log(matrix(0.5, 2, 3))), li)))
    (expect_error(hmm_posterior(m, lt, li[1])))
  })
  cnd <- tryCatch(hmm_posterior(m, lt, li[1]), error = identity)
  expect_s3_class(cnd, c("pellandro_error_length", "pellandro_error"))
  expect_identical(conditionCall(cnd), quote(hmm_posterior(m, lt, li[1])))
})

test_that("fit_hmm recovers well-separated two- and three-state models", {
  models <- list(
    two = list(mean = c(-1, 2), sd = c(1, 0.5),
               transition = matrix(c(0.95, 0.1, 0.05, 0.9), 2)),
    three = list(mean = c(-2, 0, 3), sd = c(0.5, 1, 0.7),
                 transition = matrix(c(0.96, 0.02, 0.03,
                                       0.02, 0.95, 0.03,
                                       0.02, 0.03, 0.94), 3, byrow = TRUE))
  )
  for (nm in names(models)) {
    mod <- models[[nm]]
    sim <- simulate_hmm(3000, mod$mean, mod$sd, mod$transition, seed = 7)
    set.seed(1)
    fit <- fit_hmm(sim$x, length(mod$mean))
    expect_true(fit$converged, label = nm)
    # Absolute tolerances, four to five standard errors wide at n = 3000;
    # a state or transition out of place misses by far more.
    expect_lt(max(abs(fit$mean - mod$mean)), 0.1, label = paste(nm, "means"))
    expect_lt(max(abs(fit$sd - mod$sd)), 0.1, label = paste(nm, "sds"))
    expect_lt(max(abs(fit$transition - mod$transition)), 0.03,
              label = paste(nm, "transition"))
    expect_gt(mean(fit$states == sim$states), 0.97)
    # EM never lowers the log-likelihood.
    expect_true(all(diff(fit$loglik_path) >= -1e-9 * abs(fit$loglik)),
                label = paste(nm, "monotone"))
    expect_equal(fit$loglik, max(fit$start_loglik))
    expect_equal(rowSums(fit$posterior), rep(1, 3000), tolerance = 1e-10)
  }
})

test_that("fit_hmm agrees with HiddenMarkov's Baum-Welch from the same start", {
  skip_if_not_installed("HiddenMarkov")
  sim <- simulate_hmm(400, c(0, 2.5, 5), c(1, 0.6, 1.2),
                      matrix(c(0.9, 0.05, 0.05, 0.1, 0.8, 0.1, 0.05, 0.05, 0.9),
                             3, byrow = TRUE), seed = 3)
  x <- sim$x
  ours <- fit_hmm(x, 3, n_starts = 1, tol = 1e-12, max_iter = 5000)
  st <- Pellandro:::hmm_starts(x, 3, 1, ours$var_floor)[[1]]
  model <- HiddenMarkov::dthmm(x, st$transition, st$initial, "norm",
                               list(mean = st$mean, sd = st$sd))
  theirs <- HiddenMarkov::BaumWelch(
    model, HiddenMarkov::bwcontrol(maxiter = 5000, tol = 1e-12, prt = FALSE,
                                   posdiff = FALSE))
  o <- order(theirs$pm$mean)
  expect_equal(ours$loglik, theirs$LL, tolerance = 1e-8)
  expect_equal(unname(ours$mean), theirs$pm$mean[o], tolerance = 1e-5)
  expect_equal(unname(ours$sd), theirs$pm$sd[o], tolerance = 1e-5)
  expect_equal(unname(ours$transition), theirs$Pi[o, o], tolerance = 1e-5)
})

test_that("a one-state model is the Gaussian maximum-likelihood fit", {
  x <- regime_series
  fit <- fit_hmm(x, 1)
  s <- sqrt(mean((x - mean(x))^2))
  expect_equal(unname(fit$mean), mean(x))
  expect_equal(unname(fit$sd), s)
  expect_equal(fit$loglik, sum(dnorm(x, mean(x), s, log = TRUE)))
  expect_identical(fit$states, rep(1L, 300))
  expect_identical(attr(logLik(fit), "df"), 2L)
})

test_that("logLik, AIC, BIC, fitted, predict and plot of a fit", {
  set.seed(2)
  fit <- fit_hmm(regime_series, 3)
  ll <- logLik(fit)
  expect_identical(attr(ll, "df"), 14L)
  expect_identical(nobs(fit), 300L)
  expect_equal(AIC(fit), -2 * fit$loglik + 2 * 14)
  expect_equal(BIC(fit), -2 * fit$loglik + log(300) * 14)
  expect_identical(fit$states, hmm_decode(
    sapply(1:3, function(k) dnorm(regime_series, fit$mean[k], fit$sd[k],
                                  log = TRUE)),
    log(fit$transition), log(fit$initial)))
  expect_true(all(diff(fit$mean) > 0))
  # The three regimes of the bundled series.
  expect_identical(rle(fit$states)$lengths, c(120L, 80L, 100L))
  expect_equal(fitted(fit, type = "viterbi"), unname(fit$mean[fit$states]))
  expect_length(fitted(fit), 300)
  expect_snapshot(fit)
  # Far ahead the forecast forgets where it started: the stationary mean
  # and spread of a model that mixes quickly.
  sim <- simulate_hmm(500, c(0, 3), c(1, 0.5),
                      matrix(c(0.8, 0.3, 0.2, 0.7), 2), seed = 5)
  fit2 <- fit_hmm(sim$x, 2)
  fc <- predict(fit2, n_ahead = 100)
  expect_equal(rowSums(fc[grep("^p_", names(fc))]), rep(1, 100))
  tr <- fit2$transition
  stat <- c(tr[2, 1], tr[1, 2]) / (tr[2, 1] + tr[1, 2])
  expect_equal(fc$mean[100], sum(stat * fit2$mean), tolerance = 1e-8)
  expect_equal(fc$sd[100]^2, sum(stat * (fit2$sd^2 + fit2$mean^2)) -
                 sum(stat * fit2$mean)^2, tolerance = 1e-8)
  png(tf <- tempfile(fileext = ".png"))
  on.exit(unlink(tf))
  expect_identical(plot(fit), fit)
  dev.off()
})

test_that("fit_hmm reports bad input with classed errors", {
  x <- regime_series
  expect_snapshot({
    (expect_error(fit_hmm("a", 2)))
    (expect_error(fit_hmm(c(NA_real_, NA, NA), 2)))
    (expect_error(fit_hmm(x)))
    (expect_error(fit_hmm(k = 2)))
    (expect_error(fit_hmm(x, 0)))
    (expect_error(fit_hmm(x, 1.5)))
    (expect_error(fit_hmm(x, c(2, 3))))
    (expect_error(fit_hmm(c(1, 1, 2), 3)))
    (expect_error(fit_hmm(x, 2, family = "poisson")))
    (expect_error(fit_hmm(x, 2, n_starts = 0)))
    (expect_error(fit_hmm(x, 2, max_iter = NA)))
    (expect_error(fit_hmm(x, 2, tol = 0)))
    (expect_error(fit_hmm(x, 2, var_floor = -1)))
  })
})

test_that("impossible models are errors and huge log densities keep posteriors exact", {
  lt <- log(matrix(0.5, 2, 2))
  li <- log(c(0.5, 0.5))
  stay <- log(diag(2))
  cases <- list(
    "a row of -Inf emissions" = list(replace(matrix(0, 5, 2), c(3, 8), -Inf), lt),
    "transitions forbid the only path" = list(cbind(c(0, -Inf, -Inf), c(-Inf, 0, 0)), stay),
    "one state, -Inf at the end" = list(matrix(c(0, 0, -Inf), 3, 1), matrix(0, 1, 1))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    init <- if (ncol(cs[[1L]]) == 1L) 0 else li
    expect_error(hmm_decode(cs[[1L]], cs[[2L]], init),
                 class = "pellandro_error_value", label = nm)
    expect_error(hmm_posterior(cs[[1L]], cs[[2L]], init),
                 class = "pellandro_error_value", label = nm)
  }
  # -Inf that leaves one path open: decoded, not refused.
  open_path <- cbind(c(0, -Inf, -Inf), c(0, 0, 0))
  expect_identical(hmm_decode(open_path, stay, li), c(2L, 2L, 2L))
  expect_equal(hmm_posterior(open_path, stay, li)$gamma[, 2], c(1, 1, 1))

  # Rows shifted by -2^40 (exactly, on a grid of 2^-10): the same posteriors,
  # the log-likelihood lower by 2^40 per row.
  set.seed(4)
  le <- round(matrix(rnorm(400, -1), 200, 2) * 1024) / 1024
  tr <- log(matrix(c(0.9, 0.2, 0.1, 0.8), 2))
  ref <- hmm_posterior(le, tr, li)
  far <- hmm_posterior(le - 2^40, tr, li)
  expect_equal(far$gamma, ref$gamma, tolerance = 1e-12)
  expect_equal(far$xi, ref$xi, tolerance = 1e-12)
  expect_equal(far$loglik, ref$loglik - 200 * 2^40)
  # Near -1e300 every row still sums to one and xi to T - 1.
  huge <- hmm_posterior(cbind(-1e300 * (1:40), -1e300 * (1:40) * (1 + 1e-12)),
                        tr, li)
  expect_true(all(is.finite(huge$gamma)))
  expect_equal(rowSums(huge$gamma), rep(1, 40))
  expect_equal(sum(huge$xi), 39)
})

test_that("fit_hmm is free of the series' units and of one huge value", {
  set.seed(3)
  x <- c(rnorm(100), rnorm(100, 4))
  set.seed(1)
  ref <- fit_hmm(x, k = 2)
  for (s in c(1e-170, 1e150)) {
    set.seed(1)
    fit <- fit_hmm(x * s, k = 2)
    expect_equal(fit$mean / s, ref$mean, tolerance = 1e-6, label = format(s))
    expect_equal(fit$sd / s, ref$sd, tolerance = 1e-6, label = format(s))
    expect_equal(fit$loglik, ref$loglik - 200 * log(s), tolerance = 1e-8,
                 label = format(s))
  }
  # An outlier whose square overflows: its own state, the others intact.
  set.seed(2)
  y <- c(rnorm(100), 1e155)
  # A state of one observation sits at the variance floor, and says so.
  expect_warning(fit <- fit_hmm(y, k = 2),
                 class = "pellandro_warning_variance_floor")
  expect_true(is.finite(fit$loglik))
  expect_equal(unname(fit$mean[2]), 1e155)
  expect_equal(unname(fit$sd[1]), sqrt(mean((y[1:100] - mean(y[1:100]))^2)),
               tolerance = 1e-6)
  expect_identical(fit$states, rep(1:2, c(100L, 1L)))
  # One observation.
  expect_warning(one <- fit_hmm(5, k = 1),
                 class = "pellandro_warning_variance_floor")
  expect_equal(unname(one$mean), 5)
  expect_identical(one$states, 1L)
})
