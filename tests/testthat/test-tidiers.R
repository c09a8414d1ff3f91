# One contract for every result class: the model methods answer, or say why
# not, and tidy(), glance() and augment() agree with them.

test_that("every result class answers the model methods, or says why not", {
  set.seed(7)
  x <- c(rnorm(40, 100, 2), rnorm(30, 108, 5), rnorm(30, 95, 2))
  id <- rep(1:3, c(40, 30, 30))
  ch_mean <- detect_changes(x, sigma2 = 9)
  ch_mv <- detect_changes(x, cost = "meanvar")
  hmm <- fit_hmm(x, 2, n_starts = 1)
  path <- changes_path(x, penalty_range = c(2, 200))
  grid <- changes_path(x, penalties = c(2, 20, 200))
  seg_mean <- function(f) ave(x, rep(seq_along(f$segments$n), f$segments$n))

  # One row per (object, method): the expected value, or the error class.
  expect_identical(ch_mean$changepoints, c(40L, 70L))
  expect_identical(ch_mv$changepoints, c(40L, 70L))
  v_mv <- as.numeric(tapply(x, id, function(y) mean((y - mean(y))^2)))
  post_mean <- as.numeric(hmm$posterior %*% hmm$mean)
  table <- list(
    list(ch_mean, fitted, seg_mean(ch_mean)),
    list(ch_mean, residuals, x - seg_mean(ch_mean)),
    list(ch_mean, coef, c(segment1 = mean(x[1:40]), segment2 = mean(x[41:70]),
                          segment3 = mean(x[71:100]))),
    list(ch_mean, nobs, 100L),
    list(ch_mean, function(o) as.numeric(logLik(o)),
         sum(dnorm(x, seg_mean(ch_mean), 3, log = TRUE))),
    list(ch_mv, fitted, seg_mean(ch_mv)),
    list(ch_mv, residuals, x - seg_mean(ch_mv)),
    list(ch_mv, coef, c(stats::setNames(tapply(x, id, mean),
                                        paste0("mean_segment", 1:3)),
                        stats::setNames(v_mv, paste0("variance_segment", 1:3)))),
    list(ch_mv, nobs, 100L),
    list(ch_mv, function(o) as.numeric(logLik(o)),
         sum(dnorm(x, seg_mean(ch_mv), sqrt(v_mv[id]), log = TRUE))),
    list(hmm, fitted, post_mean),
    list(hmm, residuals, x - post_mean),
    list(hmm, function(o) coef(o)[c("mean_state1", "sd_state2", "p_1_2",
                                    "initial_state1")],
         c(mean_state1 = hmm$mean[[1]], sd_state2 = hmm$sd[[2]],
           p_1_2 = hmm$transition[1, 2], initial_state1 = hmm$initial[[1]])),
    list(hmm, function(o) length(coef(o)), 10L),
    list(hmm, nobs, 100L),
    list(hmm, function(o) as.numeric(logLik(o)), hmm$loglik),
    list(path, nobs, 100L),
    list(grid, nobs, 100L)
  )
  for (row in table) {
    expect_equal(row[[2]](row[[1]]), row[[3]], tolerance = 1e-10)
  }
  for (obj in list(path, grid)) for (m in list(fitted, residuals, coef, logLik)) {
    expect_error(m(obj), class = "pellandro_error_method")
  }

  # Data-frame views: per observation, per segment or state, per fit.
  for (obj in list(ch_mean, ch_mv, hmm)) {
    df <- as.data.frame(obj)
    aug <- augment(obj)
    expect_identical(nrow(df), 100L)
    expect_identical(df$value, x)
    expect_equal(aug$.fitted, fitted(obj))
    expect_equal(aug$.resid, residuals(obj))
    g <- glance(obj)
    expect_identical(nrow(g), 1L)
    expect_equal(g$logLik, as.numeric(logLik(obj)))
    expect_equal(g$BIC, BIC(obj))
    expect_equal(g$AIC, AIC(obj))
  }
  expect_identical(as.data.frame(ch_mean)$segment, id)
  expect_identical(augment(ch_mv)$.segment, id)
  expect_equal(augment(ch_mv)$.variance, v_mv[id])
  expect_equal(augment(ch_mean)$.variance, rep(9, 100))
  expect_identical(as.data.frame(hmm)$state, hmm$states)
  expect_equal(rowSums(augment(hmm)[c(".p_state1", ".p_state2")]), rep(1, 100))
  expect_identical(tidy(ch_mean)$n, c(40L, 30L, 30L))
  expect_equal(tidy(ch_mean)$std.error, sqrt(9 / c(40, 30, 30)))
  expect_equal(tidy(ch_mv)$std.error, sqrt(v_mv / c(40, 30, 30)))
  expect_identical(glance(ch_mean)$n_changes, 2L)
  expect_identical(glance(hmm)$n_states, 2L)
  expect_identical(tidy(hmm)$n_decoded, tabulate(hmm$states, 2))
  expect_equal(sum(tidy(hmm)$stationary), 1)
  expect_identical(nrow(tidy(path)), nrow(path$path))
  expect_identical(nrow(tidy(grid)), length(unique(grid$changepoints)))
  expect_identical(glance(path)$n_segmentations, nrow(path$path))

  # augment() onto the user's own data frame.
  data <- data.frame(day = seq_len(100), flag = x > 104)
  aug <- augment(ch_mean, data = data)
  expect_identical(names(aug), c("day", "flag", ".segment", ".fitted",
                                 ".resid", ".variance"))
  expect_error(augment(ch_mean, data = data[1:5, ]),
               class = "pellandro_error_length")
})
