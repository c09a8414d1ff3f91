# fit_hmm(): EM recovers known models and agrees with HiddenMarkov's
# Baum-Welch, the seed, the warnings that a fit needs a second look, missing
# observations and times, the methods and plot, and bad input.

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
    (expect_error(fit_hmm(n_states = 2)))
    (expect_error(fit_hmm(x, 0)))
    (expect_error(fit_hmm(x, 1.5)))
    (expect_error(fit_hmm(x, c(2, 3))))
    (expect_error(fit_hmm(rep(c(1, 1, 2), 5), 3)))
    (expect_error(fit_hmm(c(-3.37e-301, 5.58e-301, rep(1e308, 13)), 3)))
    (expect_error(fit_hmm(x, 2, family = "binomial")))
    (expect_error(fit_hmm(x, 2, n_starts = 0)))
    (expect_error(fit_hmm(x, 2, max_iter = NA)))
    (expect_error(fit_hmm(x, 2, tol = 0)))
    (expect_error(fit_hmm(x, 2, var_floor = -1)))
  })
})

test_that("fit_hmm is free of the series' units and of one huge value", {
  set.seed(3)
  x <- c(rnorm(100), rnorm(100, 4))
  set.seed(1)
  ref <- fit_hmm(x, n_states = 2)
  for (s in c(1e-170, 1e150)) {
    set.seed(1)
    fit <- fit_hmm(x * s, n_states = 2)
    expect_equal(fit$mean / s, ref$mean, tolerance = 1e-6, label = format(s))
    expect_equal(fit$sd / s, ref$sd, tolerance = 1e-6, label = format(s))
    expect_equal(fit$loglik, ref$loglik - 200 * log(s), tolerance = 1e-8,
                 label = format(s))
  }
  # An outlier whose square overflows: its own state, the others intact.
  set.seed(2)
  y <- c(rnorm(100), 1e155)
  # A state of one observation sits at the variance floor, and says so.
  expect_warning(fit <- fit_hmm(y, n_states = 2),
                 class = "pellandro_warning_variance_floor")
  expect_true(is.finite(fit$loglik))
  expect_equal(unname(fit$mean[2]), 1e155)
  expect_equal(unname(fit$sd[1]), sqrt(mean((y[1:100] - mean(y[1:100]))^2)),
               tolerance = 1e-6)
  expect_identical(fit$states, rep(1:2, c(100L, 1L)))
  # A series spanning the double range: standardised, its two tiny values
  # coincide, which leaves two distinct values for two states (three are
  # refused, see the errors above).
  expect_warning(wide <- fit_hmm(c(-3.37e-301, 5.58e-301, rep(1e308, 6)), 2,
                                 seed = 1),
                 class = "pellandro_warning_variance_floor")
  expect_identical(wide$states, rep(1:2, c(2L, 6L)))
  expect_equal(unname(wide$mean[2]), 1e308)
  # One value, repeated: a state at the floor. A single observation is
  # fewer than the two parameters of one state.
  expect_warning(one <- fit_hmm(c(5, 5, 5), n_states = 1),
                 class = "pellandro_warning_variance_floor")
  expect_equal(unname(one$mean), 5)
  expect_identical(one$states, rep(1L, 3))
  expect_error(fit_hmm(5, n_states = 1), class = "pellandro_error_length")
})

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
  expect_identical(fit_hmm(regime_series, 2, seed = 1)$time, as.numeric(0:299))
})

test_that("fit_hmm() decodes and smooths missing observations", {
  set.seed(11)
  x <- c(rnorm(60, 10), rnorm(60, 14), rnorm(60, 10))
  x_na <- x
  miss <- c(1, 30:34, 119, 150)
  x_na[miss] <- NA
  fit <- fit_hmm(x_na, 2, n_starts = 1)
  expect_length(fit$states, 180)
  expect_identical(dim(fit$posterior), c(180L, 2L))
  expect_identical(nobs(fit), 172L)
  expect_identical(attr(logLik(fit), "nobs"), 172L)
  # The emission of a missing observation is 1 under every state.
  le <- sapply(1:2, function(k) dnorm(x_na, fit$mean[k], fit$sd[k], log = TRUE))
  le[miss, ] <- 0
  fb <- hmm_posterior(le, log(fit$transition), log(fit$initial))
  expect_equal(fit$loglik, fb$loglik, tolerance = 1e-12)
  expect_equal(unname(fit$posterior), fb$gamma, tolerance = 1e-12)
  expect_identical(fit$states, hmm_decode(le, log(fit$transition),
                                          log(fit$initial)))
  # Missing observations inside a regime take its state.
  expect_identical(fit$states[30:34], rep(1L, 5))
  expect_identical(fit$states[119], 2L)
  # Means and variances weigh only the observed values.
  seen <- !is.na(x_na)
  w <- fit$posterior[seen, ]
  expect_equal(fit$mean, colSums(w * x[seen]) / colSums(w),
               tolerance = 1e-5, ignore_attr = TRUE)
  expect_true(all(is.na(residuals(fit)[miss])))
  expect_true(all(is.finite(fitted(fit))))
  # Trailing missing values leave the fit where it was: at the truncated
  # fit's optimum, their expected transitions follow the fitted rows.
  short <- fit_hmm(x[1:150], 2, n_starts = 1, tol = 1e-12)
  padded <- fit_hmm(c(x[1:150], NA, NA, NA), 2, n_starts = 1, tol = 1e-12)
  expect_equal(padded$mean, short$mean, tolerance = 1e-5)
  expect_equal(padded$sd, short$sd, tolerance = 1e-5)
  expect_equal(padded$transition, short$transition, tolerance = 1e-4)
  expect_equal(padded$loglik, short$loglik, tolerance = 1e-8)
  expect_identical(padded$states, c(short$states, rep(short$states[150], 3)))
  # A dated zoo series with gaps keeps its length and its dates.
  skip_if_not_installed("zoo")
  days <- as.Date("2023-01-01") + seq_along(x_na) - 1
  z <- fit_hmm(zoo::zoo(x_na, days), 2, n_starts = 1)
  expect_identical(z$time, days)
  expect_identical(z$states, fit$states)
  expect_identical(augment(z)$time, days)
  expect_identical(is.na(augment(z)$.resid), is.na(x_na))
})

test_that("time series keep their times in fit_hmm() and plots", {
  set.seed(1)
  fit <- fit_hmm(Nile, 2, n_starts = 1)
  expect_identical(fit$time, as.numeric(time(Nile)))
  tf <- tempfile(fileext = ".pdf")
  grDevices::pdf(tf)
  on.exit(unlink(tf))
  plot(fit, which = 1)
  expect_identical(graphics::par("usr")[1] > 1800, TRUE)
  plot(detect_changes(nile, times = nile_dates))
  expect_gt(graphics::par("usr")[1], as.numeric(as.Date("1860-01-01")))
  grDevices::dev.off()
})

test_that("the methods work on a fit to the sweep's series", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  x <- sweep_series()
  set.seed(2)
  hm <- fit_hmm(x, n_states = 2, n_starts = 2, max_iter = 50)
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
})

# The families: real series of each kind. One-state fits are closed-form
# (the gamma one a one-dimensional maximum found here by optimize()).
family_cases <- list(
  list(family = "poisson", x = as.numeric(discoveries),
       one = function(x) list(lambda = mean(x))),
  list(family = "gamma", x = faithful$eruptions,
       one = function(x) {
         prof <- function(a) sum(dgamma(x, a, a / mean(x), log = TRUE))
         a <- optimize(prof, c(0.01, 1e4), maximum = TRUE, tol = 1e-10)$maximum
         list(shape = a, rate = a / mean(x))
       }),
  # Daily ozone readings, 37 of them missing.
  list(family = "exponential", x = airquality$Ozone,
       one = function(x) list(rate = 1 / mean(x, na.rm = TRUE))),
  list(family = "lognormal", x = faithful$waiting,
       one = function(x) list(meanlog = mean(log(x)),
                              sdlog = sqrt(mean((log(x) - mean(log(x)))^2))))
)

test_that("each family's fit is at its maximum, recomputed independently", {
  for (cs in family_cases) {
    fam <- cs$family
    one <- fit_hmm(cs$x, 1, family = fam)
    expect_equal(lapply(one$emission, unname), cs$one(cs$x), tolerance = 1e-6,
                 label = paste(fam, "one state"))
    fit <- fit_hmm(cs$x, 2, family = fam, seed = 1)
    expect_identical(fit$family, fam)
    expect_equal(recomputed_loglik(fit), fit$loglik, tolerance = 1e-10,
                 label = paste(fam, "recomputed"))
    expect_gt(fit$loglik, one$loglik + 5)
    expect_true(all(diff(fit$loglik_path) >= -1e-9 * abs(fit$loglik)),
                label = paste(fam, "monotone"))
    expect_false(is.unsorted(fit$mean), label = paste(fam, "ordered"))
    # The fit's states are the Viterbi path of its own densities.
    le <- sapply(1:2, function(j) family_log_density(fam, fit$emission, j,
                                                     cs$x))
    le[is.na(cs$x), ] <- 0
    expect_identical(fit$states, hmm_decode(le, log(fit$transition),
                                            log(fit$initial)))
    # The emission matrix every decoding of a fit goes through.
    expect_equal(Pellandro:::hmm_fit_log_emission(fit, cs$x), le,
                 tolerance = 1e-12, label = paste(fam, "emissions"))
  }
})

test_that("each family reaches HiddenMarkov's Baum-Welch optimum", {
  skip_if_not_installed("HiddenMarkov")
  for (cs in family_cases) {
    # HiddenMarkov takes no missing values.
    x <- cs$x[!is.na(cs$x)]
    ours <- fit_hmm(x, 2, family = cs$family, seed = 1)
    theirs <- peer_best_loglik(x, cs$family, 2L)
    expect_gt(ours$loglik, theirs - 1e-4, label = cs$family)
  }
  # Every start of the exponential fit of the eruptions first settles where
  # both rates are nearly equal, gaining about 1e-10 per step for thousands
  # of steps; the default fit must not stop there.
  x <- faithful$eruptions
  ours <- fit_hmm(x, 2, family = "exponential", seed = 1)
  expect_true(ours$converged)
  expect_gt(ours$loglik, peer_best_loglik(x, "exponential", 2L) - 1e-4)
})

test_that("EM stops at a maximum, not on a flat stretch before one", {
  ns <- asNamespace("Pellandro")
  fam <- ns$hmm_family("exponential")
  z <- faithful$eruptions / exp(mean(log(faithful$eruptions)))
  par <- fam$start(ns$hmm_starts(z, 2L, 1L, 1e-6)[[1]])
  # Plain EM steps to where the rule would stop: each step gains less than
  # tol (1 + |loglik|), yet an extrapolated step gains more.
  fb <- function(p) ns$hmm_fb_call(fam$log_emission(z, p), log(p$transition),
                                   log(p$initial))
  for (i in 1:6) par <- fam$mstep(z, fb(par), par, NULL, NULL)
  at <- fb(par)
  after <- fb(fam$mstep(z, at, par, NULL, NULL))
  expect_true(ns$hmm_em_converged(at$loglik, after$loglik, 1e-8))
  jump <- ns$hmm_em_probe(par, at, z, 1e-8, NULL, fam, NULL)
  expect_false(is.null(jump))
  expect_false(ns$hmm_em_converged(at$loglik, jump$fb$loglik, 1e-8))
  expect_equal(jump$fb$loglik, fb(jump$par)$loglik, tolerance = 1e-12)
  # At the maximum the probe finds nothing, and the fit stops with the
  # parameters of its last plain step.
  fit <- fit_hmm(z, 2, family = "exponential", n_starts = 1)
  best <- list(rate = unname(fit$emission$rate), transition = unname(fit$transition),
               initial = unname(fit$initial))
  expect_null(ns$hmm_em_probe(best, fb(best), z, 1e-8, NULL, fam, NULL))
})

test_that("gamma and exponential fits do not depend on the units", {
  series <- list(gamma = faithful$eruptions, exponential = airquality$Ozone)
  for (fam in names(series)) {
    x <- series[[fam]]
    # Converged tightly, so that where EM stops does not depend on the
    # rounding of the scaled series.
    ref <- fit_hmm(x, 2, family = fam, n_starts = 1, tol = 1e-12)
    for (s in c(1e-6, 1e40)) {
      fit <- fit_hmm(x * s, 2, family = fam, n_starts = 1, tol = 1e-12)
      # The likelihood is flat in the rates to 1e-10: they agree to 1e-5.
      expect_equal(fit$emission$rate * s, ref$emission$rate, tolerance = 1e-5,
                   label = paste(fam, s))
      expect_equal(fit$loglik, ref$loglik - sum(!is.na(x)) * log(s),
                   tolerance = 1e-10, label = paste(fam, s))
      expect_identical(fit$states, ref$states)
    }
  }
})

# New data, the unit-free stopping rule, and the Gaussian emissions and
# M-step in moments form.

test_that("predict(newdata) on the fitted series gives the fit's states and posterior", {
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  set.seed(11)
  gappy <- c(rnorm(60, 10), rnorm(60, 14), rnorm(60, 10))
  gappy[c(1, 30:34, 119, 150)] <- NA
  cases <- list(
    nile = list(x = Nile, k = 2, time = as.numeric(time(Nile))),
    lynx = list(x = log(lynx), k = 3, time = as.numeric(time(lynx))),
    dax = list(x = dax, k = 2, time = as.numeric(time(dax))),
    gappy = list(x = gappy, k = 2, time = as.numeric(0:179)),
    regime = list(x = regime_series, k = 3, time = as.numeric(0:299))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- fit_hmm(cs$x, cs$k, seed = 1)
    dec <- predict(fit, newdata = cs$x)
    expect_identical(names(dec), c("time", "value", "state"), label = nm)
    expect_identical(dec$state, fit$states, label = nm)
    expect_identical(dec$time, cs$time, label = nm)
    expect_identical(dec$value, fit$x, label = nm)
    post <- predict(fit, newdata = cs$x, type = "posterior")
    expect_identical(names(post), c("time", "value", paste0("p_state", seq_len(cs$k))))
    expect_equal(unname(as.matrix(post[-(1:2)])), unname(fit$posterior),
                 tolerance = 1e-8, label = nm)
  }
})

test_that("predict(newdata) decodes and smooths new observations with the fitted model", {
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  ftse <- diff(log(EuStockMarkets[, "FTSE"]))
  fit <- fit_hmm(dax, 2, seed = 1)
  # The model's own densities in the units of the data, by dnorm().
  reference <- function(fit, y) {
    le <- sapply(seq_along(fit$mean), function(j)
      dnorm(y, fit$mean[j], fit$sd[j], log = TRUE))
    le[is.na(y), ] <- 0
    list(state = hmm_decode(le, log(fit$transition), log(fit$initial)),
         post = hmm_posterior(le, log(fit$transition), log(fit$initial))$gamma)
  }
  y <- as.numeric(ftse)
  y[c(5, 400:410)] <- NA
  ref <- reference(fit, y)
  dec <- predict(fit, newdata = y)
  expect_identical(dec$state, ref$state)
  expect_identical(dec$time, as.numeric(seq_along(y) - 1L))
  expect_true(all(dec$state %in% 1:2) && length(unique(dec$state)) == 2L)
  expect_equal(unname(as.matrix(predict(fit, newdata = y, type = "posterior")[-(1:2)])),
               ref$post, tolerance = 1e-8)
  # The same series in other units, decoded by the fit in those units.
  for (a in c(1e-6, 1e-170, 1e150)) {
    scaled <- fit_hmm(dax * a, 2, seed = 1)
    expect_identical(predict(scaled, newdata = y * a)$state, ref$state,
                     label = format(a))
  }
  # Times: a ts keeps its own, `times` gives others, a dated zoo its dates.
  expect_identical(predict(fit, newdata = ftse)$time, as.numeric(time(ftse)))
  days <- as.Date("2024-03-01") + seq_along(y) - 1
  expect_identical(predict(fit, newdata = y, times = days)$time, days)
  expect_identical(predict(fit, newdata = y, times = c(days, days[length(days)] + 1),
                           type = "posterior")$time, days)
  # A value whose log density underflows under every state goes to the
  # state it is fewest standard deviations from (the wider one here).
  wide <- unname(which.max(fit$sd))
  far <- c(y[1:50], 1e300, -1e300, y[51:100])
  expect_identical(predict(fit, newdata = far)$state[c(51, 52)], rep(wide, 2))
  post_far <- as.matrix(predict(fit, newdata = far, type = "posterior")[-(1:2)])
  expect_true(all(is.finite(post_far)))
  expect_equal(unname(post_far[51, ]), as.numeric(1:2 == wide), tolerance = 1e-10)
  skip_if_not_installed("zoo")
  z <- predict(fit, newdata = zoo::zoo(y, days))
  expect_identical(z$time, days)
  expect_identical(z$state, ref$state)
})

test_that("predict(newdata) agrees with HiddenMarkov's Viterbi and Estep", {
  skip_if_not_installed("HiddenMarkov")
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  ftse <- as.numeric(diff(log(EuStockMarkets[, "FTSE"])))
  fit <- fit_hmm(dax, 3, seed = 1, var_floor = 1e-6)
  par <- list(mean = unname(fit$mean), sd = unname(fit$sd))
  tr <- unname(fit$transition)
  init <- unname(fit$initial)
  theirs <- HiddenMarkov::Viterbi(HiddenMarkov::dthmm(ftse, tr, init, "norm", par))
  expect_identical(predict(fit, newdata = ftse)$state, as.integer(theirs))
  estep <- HiddenMarkov::Estep(ftse, tr, init, "norm", par)
  post <- predict(fit, newdata = ftse, type = "posterior")
  expect_lt(max(abs(as.matrix(post[-(1:2)]) - estep$u)), 1e-8)
})

test_that("predict() refuses arguments that do not go together, and bad new data", {
  fit <- fit_hmm(Nile, 2, seed = 1)
  bad <- list(
    list(newdata = Nile, n_ahead = 2),
    list(type = "posterior"),
    list(n_ahead = 2, times = 1:3),
    list(newdata = Nile, type = "viterbi"),
    list(newdata = Nile, type = c("state", "posterior", "x")),
    list(newdata = "a"),
    list(newdata = cbind(1:3, 4:6)),
    list(newdata = c(1, Inf, 3)),
    list(newdata = c(1, NaN, 3)),
    list(newdata = numeric()),
    list(newdata = c(1, 2, 3), times = 1:5),
    list(newdata = c(1, 2, 3), times = c(3, 2, 1))
  )
  for (args in bad) {
    expect_error(do.call(predict, c(list(fit), args)), class = "pellandro_error",
                 label = deparse(args))
  }
  expect_snapshot(error = TRUE, predict(fit, newdata = Nile, n_ahead = 2))
  # Forecasts are as before.
  expect_identical(predict(fit, 3), predict(fit, n_ahead = 3))
})

test_that("predict(newdata) refuses values outside the family's support by position", {
  bad <- list(
    poisson = list(c(3, -1, 2, -4), "negative value at positions 2, 4"),
    poisson = list(c(3, 1.5, NA, 2), "not whole at position 2"),
    gamma = list(c(2, 3, 0, 1), "<= 0 at position 3"),
    exponential = list(c(NA, -2, 5), "<= 0 at position 2"),
    lognormal = list(c(0, 60, 70), "<= 0 at position 1")
  )
  fits <- lapply(family_cases, function(cs) fit_hmm(cs$x, 2, family = cs$family,
                                                     n_starts = 1))
  names(fits) <- vapply(family_cases, function(cs) cs$family, "")
  for (i in seq_along(bad)) {
    fam <- names(bad)[i]
    for (type in c("state", "posterior")) {
      expect_error(predict(fits[[fam]], newdata = bad[[i]][[1]], type = type),
                   bad[[i]][[2]], class = "pellandro_error_value",
                   label = paste(fam, type))
    }
  }
  expect_error(predict(fits$gamma, newdata = cbind(1:3, 4:6)),
               class = "pellandro_error_type")
})

test_that("predict(newdata) for several series matches the fitted columns", {
  r <- ts(diff(log(EuStockMarkets))[1:500, ], start = 1991.5, frequency = 260)
  r[c(7, 90:95), "SMI"] <- NA
  r[300, ] <- NA
  fit <- fit_hmm(r, 2, seed = 1)
  m <- matrix(r, nrow(r), dimnames = list(NULL, colnames(r)))
  same <- list(mts = r, matrix = m, reordered = m[, 4:1],
               data_frame = as.data.frame(m[, c(2, 4, 1, 3)]), unnamed = unname(m))
  for (nm in names(same)) {
    dec <- predict(fit, newdata = same[[nm]])
    expect_identical(dec$state, fit$states, label = nm)
    expect_identical(names(dec), c("time", paste0("value_", colnames(r)), "state"))
    expect_identical(unname(as.matrix(dec[2:5])), unname(m), label = nm)
  }
  expect_identical(predict(fit, newdata = r)$time, as.numeric(time(r)))
  post <- predict(fit, newdata = m[, 4:1], type = "posterior")
  expect_equal(unname(as.matrix(post[c("p_state1", "p_state2")])),
               unname(fit$posterior), tolerance = 1e-8)
  # Part of the rows as new data, against the densities written out.
  part <- m[250:500, ]
  le <- multi_log_emission(part, fit$mean, fit$covariance)
  expect_identical(predict(fit, newdata = part[, 4:1])$state,
                   hmm_decode(le, log(fit$transition), log(fit$initial)))
  bad <- list(
    list(m[, 1], "pellandro_error_type"),
    list(m[, 1:3], "pellandro_error_value"),
    list(cbind(m, OMX = 0), "pellandro_error_value"),
    list(`colnames<-`(m, c("DAX", "DAX", "CAC", "FTSE")), "pellandro_error_value"),
    list(unname(m[, 1:3]), "pellandro_error_value"),
    list(replace(m, 3, Inf), "pellandro_error_value")
  )
  for (b in bad) {
    expect_error(predict(fit, newdata = b[[1]]), class = b[[2]],
                 label = paste(dim(b[[1]]), collapse = " x "))
  }
  expect_error(predict(fit, newdata = m[, 1:3]), "without FTSE")
})

test_that("EM takes the same iterations whatever the units of the series", {
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  cases <- list(dax = list(x = dax, k = 2), nile = list(x = Nile, k = 2),
                lynx = list(x = log(lynx), k = 3),
                regime = list(x = regime_series, k = 3))
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    ref <- fit_hmm(cs$x, cs$k, n_starts = 1)
    n <- length(cs$x)
    for (a in c(1e-6, 1e-170, 1e150)) {
      fit <- fit_hmm(cs$x * a, cs$k, n_starts = 1)
      lab <- paste(nm, format(a))
      expect_identical(fit$iterations, ref$iterations, label = lab)
      expect_true(fit$converged, label = lab)
      expect_equal(fit$loglik_path, ref$loglik_path - n * log(a),
                   tolerance = 1e-10, label = lab)
    }
  }
})

test_that("values outside a family's support are refused by position", {
  cases <- list(
    list("poisson", c(1, -2, 3, 4, -1, 2, 0, 5), "negative value at positions 2, 5"),
    list("poisson", c(1, 2, 3.5, 4, NA, 2, 0, 5), "not whole at position 3"),
    list("gamma", c(1, 0, 3.5, 4, 2, NA, 1, 6), "<= 0 at position 2"),
    list("exponential", c(1, 2, 3.5, -4, 2, 3, 1, 6), "<= 0 at position 4"),
    list("lognormal", c(0, 2, 3.5, 4, 2, 3, 0, 6), "<= 0 at positions 1, 7")
  )
  for (cs in cases) {
    expect_error(fit_hmm(cs[[2]], 1, family = cs[[1]]),
                 regexp = cs[[3]], class = "pellandro_error_value",
                 label = cs[[1]])
  }
  expect_error(fit_hmm(discoveries, 2, family = "poisson", var_floor = 1),
               class = "pellandro_error_value")
})

test_that("a model with as many parameters as observed values is refused", {
  w <- expect_error(fit_hmm(Nile, 60), class = "pellandro_error_length")
  expect_match(conditionMessage(w), "3719 free parameters.*100 observed values.*at most 9 states")
  # 9 Gaussian states have 98 parameters, 10 Poisson states 109; missing
  # values do not count.
  expect_error(fit_hmm(c(Nile[1:98], NA, NA), 9, n_starts = 1, max_iter = 1),
               class = "pellandro_error_length")
  expect_error(fit_hmm(rep(0:9, length.out = 109), 10, family = "poisson"),
               class = "pellandro_error_length")
  expect_identical(attr(logLik(fit_hmm(discoveries, 3, family = "poisson",
                                       seed = 1)), "df"), 11L)
})

test_that("gamma and log-normal states on repeated values warn at their bounds", {
  set.seed(4)
  x <- c(rgamma(80, 2, 1), rep(3, 40))[sample(120)]
  w <- expect_warning(fit <- fit_hmm(x, 2, family = "gamma", seed = 1),
                      class = "pellandro_warning_variance_floor")
  expect_match(conditionMessage(w), "shape of state2 is at its bound")
  expect_equal(unname(fit$mean[2]), 3, tolerance = 1e-6)
  expect_no_warning(fit_hmm(faithful$eruptions, 2, family = "gamma", seed = 1))
  # The log-normal family holds sdlog at the floor of log(x).
  w <- expect_warning(fit_hmm(x, 2, family = "lognormal", seed = 1),
                      class = "pellandro_warning_variance_floor")
  expect_match(conditionMessage(w), "sdlog (the standard deviation of log(x)) of state2",
               fixed = TRUE)
})

test_that("the methods of a count fit, with missing counts", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  x <- as.numeric(discoveries)
  x[c(5, 40:42)] <- NA
  fit <- fit_hmm(ts(x, start = 1860), 2, family = "poisson", seed = 1)
  expect_equal(recomputed_loglik(fit), fit$loglik, tolerance = 1e-10)
  expect_identical(nobs(fit), 96L)
  expect_identical(length(fit$states), 100L)
  expect_identical(fit$time, as.numeric(1860:1959))
  expect_identical(names(coef(fit)),
                   c("lambda_state1", "lambda_state2", "p_1_1", "p_1_2",
                     "p_2_1", "p_2_2", "initial_state1", "initial_state2"))
  expect_equal(BIC(fit), -2 * fit$loglik + log(96) * 5)
  expect_equal(fitted(fit), as.numeric(fit$posterior %*% fit$emission$lambda))
  expect_equal(tidy(fit)$lambda, unname(fit$emission$lambda))
  expect_identical(glance(fit)$family, "poisson")
  expect_identical(augment(fit)$.state, fit$states)
  # The fitted counts decoded and smoothed as new data.
  expect_identical(predict(fit, newdata = x)$state, fit$states)
  expect_equal(as.matrix(predict(fit, newdata = x, type = "posterior")[-(1:2)]),
               fit$posterior, tolerance = 1e-10, ignore_attr = TRUE)
  expect_output(print(fit), "Poisson hidden-Markov model with 2 states")
  expect_output(print(summary(fit)), "lambda")
  expect_identical(plot(fit), fit)
  fc <- predict(fit, n_ahead = 50)
  # Far ahead: the stationary mixture of the two Poisson states.
  stat <- tidy(fit)$stationary
  expect_equal(fc$mean[50], sum(stat * fit$emission$lambda), tolerance = 1e-6)
  many <- fit_hmm_many(list(a = discoveries, b = rev(discoveries)),
                       n_states = 2, family = "poisson", seed = 1,
                       use_future = FALSE)
  expect_equal(many$estimates$loglik[1],
               fit_hmm(discoveries, 2, family = "poisson",
                       seed = many$estimates$seed[1])$loglik)
})

test_that("several series: full covariances reach an independent EM", {
  r <- diff(log(EuStockMarkets))
  fit <- fit_hmm(r, 2, seed = 1)
  expect_identical(colnames(fit$mean), colnames(r))
  expect_identical(dim(fit$covariance), c(4L, 4L, 2L))
  expect_identical(fit$time, as.numeric(time(r)))
  rm <- matrix(r, nrow(r), dimnames = list(NULL, colnames(r)))
  le <- multi_log_emission(rm, fit$mean, fit$covariance)
  expect_equal(hmm_posterior(le, log(fit$transition), log(fit$initial))$loglik,
               fit$loglik, tolerance = 1e-10)
  # From the quartiles of the DAX, the states' covariances those of the
  # whole series.
  q <- quantile(r[, 1], c(0.25, 0.75))
  start_mean <- rbind(colMeans(r[r[, 1] < q[1], ]), colMeans(r[r[, 1] > q[2], ]))
  theirs <- independent_multi_em(rm, start_mean,
                                 array(cov(r), c(4, 4, 2)),
                                 matrix(c(0.9, 0.1, 0.1, 0.9), 2), c(0.5, 0.5),
                                 300)
  expect_equal(Pellandro:::hmm_fit_log_emission(fit, r), le, tolerance = 1e-12)
  expect_gt(theirs, 26419.5)
  expect_gt(fit$loglik, 26419.59)
  # Both near the end of a long crawl: compared at a tolerance tighter than
  # the default.
  tight <- fit_hmm(r, 2, seed = 1, tol = 1e-11, max_iter = 2000)
  expect_gt(tight$loglik, theirs - 1e-4)
  expect_true(all(diff(fit$loglik_path) >= -1e-9 * abs(fit$loglik)))
  expect_identical(attr(logLik(fit), "df"), 31L)
  expect_identical(nobs(fit), length(r))
  # A data frame of the same columns is the same fit; a diagonal fit has
  # no covariances and a lower likelihood.
  expect_identical(fit_hmm(as.data.frame(r), 2, seed = 1)$loglik, fit$loglik)
  diagonal <- fit_hmm(r, 2, seed = 1, covariance = "diagonal")
  off <- diagonal$covariance[, , 1][upper.tri(diag(4))]
  expect_identical(off, rep(0, 6))
  expect_lt(diagonal$loglik, fit$loglik - 1000)
  expect_identical(attr(logLik(diagonal), "df"), 19L)
  le <- multi_log_emission(rm, diagonal$mean, diagonal$covariance)
  expect_equal(hmm_posterior(le, log(diagonal$transition),
                             log(diagonal$initial))$loglik,
               diagonal$loglik, tolerance = 1e-10)
})

test_that("several series with missing cells: the exact EM", {
  # One state, the second series missing on some rows: the maximum has a
  # closed form (the mean and variance of the first series from every row,
  # the regression of the second on the first from the complete rows).
  r <- matrix(diff(log(EuStockMarkets)), ncol = 4,
              dimnames = list(NULL, colnames(EuStockMarkets)))[, c("DAX", "FTSE")]
  set.seed(5)
  miss <- sample(nrow(r), 600)
  r[miss, 2] <- NA
  one <- fit_hmm(r, 1, tol = 1e-14, max_iter = 5000)
  cc <- r[-miss, ]
  mu1 <- mean(r[, 1])
  s11 <- mean((r[, 1] - mu1)^2)
  b1 <- sum((cc[, 1] - mean(cc[, 1])) * (cc[, 2] - mean(cc[, 2]))) /
    sum((cc[, 1] - mean(cc[, 1]))^2)
  b0 <- mean(cc[, 2]) - b1 * mean(cc[, 1])
  s22_1 <- mean((cc[, 2] - b0 - b1 * cc[, 1])^2)
  expect_equal(unname(one$mean[1, ]), c(mu1, b0 + b1 * mu1), tolerance = 1e-7)
  expect_equal(unname(one$covariance[, , 1]),
               matrix(c(s11, b1 * s11, b1 * s11, s22_1 + b1^2 * s11), 2),
               tolerance = 1e-7)
  # Two states, missing cells in both series and rows missing throughout.
  r[sample(nrow(r), 100), 1] <- NA
  r[10:12, ] <- NA
  fit <- fit_hmm(r, 2, seed = 1)
  expect_identical(nobs(fit), sum(!is.na(r)))
  le <- multi_log_emission(r, fit$mean, fit$covariance)
  expect_equal(hmm_posterior(le, log(fit$transition), log(fit$initial))$loglik,
               fit$loglik, tolerance = 1e-10)
  expect_true(all(diff(fit$loglik_path) >= -1e-9 * abs(fit$loglik)))
  expect_identical(fit$states, hmm_decode(le, log(fit$transition),
                                          log(fit$initial)))
  expect_identical(dim(fitted(fit)), dim(r))
  expect_identical(is.na(residuals(fit)), is.na(r))
})

test_that("the methods and errors of a fit to several series", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  r <- diff(log(EuStockMarkets))[1:400, 1:3]
  fit <- fit_hmm(r, 2, seed = 1)
  expect_output(print(fit), "model of 3 series \\(full covariances\\) with 2 states")
  expect_output(print(summary(fit)), "BIC")
  expect_identical(names(coef(fit))[c(1, 7, 8, 19)],
                   c("mean_DAX_state1", "var_DAX_state1", "cov_DAX_SMI_state1",
                     "p_1_1"))
  expect_length(coef(fit), 2 * (3 + 6) + 4 + 2)
  expect_identical(names(tidy(fit))[2:7],
                   c("mean_DAX", "mean_SMI", "mean_CAC", "sd_DAX", "sd_SMI",
                     "sd_CAC"))
  expect_equal(tidy(fit)$sd_SMI, sqrt(fit$covariance[2, 2, ]),
               ignore_attr = TRUE)
  expect_identical(nrow(augment(fit)), 400L)
  expect_equal(as.matrix(augment(fit)[c(".fitted_DAX", ".fitted_CAC")]),
               fit$posterior %*% fit$mean[, c(1, 3)], ignore_attr = TRUE)
  fc <- predict(fit, n_ahead = 2)
  expect_identical(names(fc)[2:4], c("mean_DAX", "mean_SMI", "mean_CAC"))
  for (w in list(1, 4, 1:4, c(2, 4))) expect_identical(plot(fit, which = w), fit)
  expect_identical(plot(fit), fit)
  expect_error(plot(fit, which = 5), class = "pellandro_error")
  errors <- list(
    list(quote(fit_hmm(r, 2, family = "poisson")), "pellandro_error_value"),
    list(quote(fit_hmm(r, 2, covariance = "spherical")), "pellandro_error_value"),
    list(quote(fit_hmm(r[1:6, ], 2)), "pellandro_error_length"),
    list(quote(fit_hmm(data.frame(a = 1:10, b = letters[1:10]), 2)),
         "pellandro_error_type"),
    list(quote(fit_hmm(replace(r, 5, Inf), 2)), "pellandro_error_value"),
    list(quote(fit_hmm(matrix(rep(1:2, 40), 40), 3)), "pellandro_error_value")
  )
  for (e in errors) {
    expect_error(eval(e[[1]]), class = e[[2]], label = deparse1(e[[1]]))
  }
})

test_that("Gaussian emissions and M-step in moments form match the direct sums", {
  le_direct <- function(x, m, s) {
    le <- sapply(seq_along(m), function(j) dnorm(x, m[j], s[j], log = TRUE))
    le[is.na(x), ] <- 0
    le
  }
  mstep_direct <- function(x, g, floor) {
    seen <- !is.na(x)
    g <- g[seen, , drop = FALSE]
    x <- x[seen]
    w <- colSums(g)
    m <- colSums(g * x) / w
    v <- colSums(g * outer(x, m, "-")^2) / w
    list(mean = m, sd = sqrt(pmax(v, floor)))
  }
  set.seed(4)
  x <- c(rnorm(300), rnorm(200, 3, 0.5), 20 + rnorm(50, 0, 1e-3))
  x[c(3, 77, 401)] <- NA
  # Ordinary states; one narrow and away from zero (its variance loses too
  # much as a difference of moments); one whose squares would overflow; a
  # state far out in the tail of the data.
  models <- list(
    ordinary = list(m = c(0, 3), s = c(1, 0.5)),
    narrow = list(m = c(0, 3, 20), s = c(1, 0.5, 1e-3)),
    tiny_sd = list(m = c(0, 1), s = c(1, 1e-160)),
    far = list(m = c(-40, 60), s = c(0.1, 2))
  )
  for (nm in names(models)) {
    md <- models[[nm]]
    ours <- Pellandro:::gaussian_log_emission(x, md$m, md$s)
    ref <- le_direct(x, md$m, md$s)
    expect_identical(is.finite(ours), is.finite(ref), label = nm)
    fin <- is.finite(ref)
    # Absolute error in the log densities of a few ulps of their size, and
    # at most 1e-10 near each state's mean.
    expect_true(all(abs(ours[fin] - ref[fin]) <= 1e-10 + 1e-14 * abs(ref[fin])),
                label = nm)
    g <- exp(ref - apply(ref, 1, max))
    g <- g / rowSums(g)
    basis <- Pellandro:::gaussian_basis(x)
    ms <- Pellandro:::gaussian_mstep(x, g, md$m, md$s, 1e-12, basis)
    dm <- mstep_direct(x, g, 1e-12)
    live <- colSums(g[!is.na(x), , drop = FALSE]) > 1e-10 * sum(!is.na(x))
    # Each state to a few ulps of its own mean and sd (a narrow state's
    # error would hide in a tolerance on all of them).
    expect_lt(max(abs(ms$mean[live] - dm$mean[live]) /
                    (abs(dm$mean[live]) + dm$sd[live])), 1e-13, label = nm)
    expect_lt(max(abs(ms$sd[live] / dm$sd[live] - 1)), 1e-12, label = nm)
  }
  # An outlier whose square is near the top of the double range.
  y <- c(rnorm(20), 2^500)
  ref <- le_direct(y, c(0, 2^500), c(1, 1))
  expect_equal(Pellandro:::gaussian_log_emission(y, c(0, 2^500), c(1, 1)), ref)
})

test_that("the first start cuts the sorted series into equal groups", {
  for (nk in list(c(7, 3), c(10, 5), c(3, 3), c(1001, 4))) {
    set.seed(nk[1])
    x <- rnorm(nk[1])
    k <- nk[2]
    st <- Pellandro:::hmm_starts(x, k, 1, 1e-8)[[1]]
    group <- ceiling(seq_along(x) * k / length(x))
    sorted <- sort(x)
    expect_identical(st$mean, as.numeric(tapply(sorted, group, mean)))
    expect_identical(st$sd, sqrt(pmax(as.numeric(tapply(sorted, group, function(g)
      if (length(g) > 1L) mean((g - mean(g))^2) else 0)), 1e-8)))
  }
})

test_that("fit_hmm_many() fits elements of several series as fit_hmm() does", {
  r <- diff(log(EuStockMarkets))
  series <- list(four = r[1:300, ], two = as.data.frame(r[301:700, 1:2]),
                 one = as.numeric(r[701:900, 3]), short = r[1:3, ])
  many <- suppressWarnings(fit_hmm_many(series, 2, seed = 1, use_future = FALSE))
  est <- many$estimates
  expect_identical(est$ok, c(TRUE, TRUE, TRUE, FALSE))
  expect_identical(est$n, c(300L, 400L, 200L, 3L))
  expect_identical(est$n_states, c(2L, 2L, 2L, NA))
  for (i in 1:3) {
    alone <- fit_hmm(series[[i]], 2, seed = est$seed[[i]])
    expect_identical(many$fits[[i]]$loglik, alone$loglik, label = names(series)[i])
    expect_identical(est$df[[i]], attr(logLik(alone), "df"))
  }
  expect_true(all(is.na(est$mean_state1[1:2])) && !is.na(est$mean_state1[[3]]))
  expect_match(est$error[[4]], "too short", fixed = TRUE)
  td <- tidy(many)
  expect_identical(td$series, rep(c("four", "two", "one"), each = 2))
  expect_identical(is.na(td$mean_CAC), rep(c(FALSE, TRUE), c(2, 4)))
  expect_equal(td$sd_SMI[3:4], unname(many$fits$two$sd[, "SMI"]))
  expect_equal(td$mean[5:6], unname(many$fits$one$mean))
})
