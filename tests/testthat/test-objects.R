# Results as R users handle them: the inputs they already have (ts, zoo,
# xts, Date, POSIXct, difftime, NA), the methods of every result class,
# and the exact penalty path.

nile <- as.numeric(Nile)
nile_dates <- as.Date(sprintf("%d-07-01", 1871:1970))
nile_posix <- as.POSIXct(sprintf("%d-07-01 12:00:00", 1871:1970), tz = "UTC")
nile_hours <- as.difftime(seq(0, by = 6, length.out = 100), units = "hours")

expect_time_class <- function(t, cls, label) {
  if (cls == "numeric") {
    expect_true(is.double(t) && !is.object(t), label = label)
  } else {
    expect_s3_class(t, cls)
  }
}

input_cases <- function() {
  list(
    numeric = list(x = nile, times = NULL, class = "numeric",
                   first = 0),
    integer = list(x = as.integer(nile), times = NULL, class = "numeric",
                   first = 0),
    ts = list(x = Nile, times = NULL, class = "numeric", first = 1871),
    zoo_date = list(x = zoo::zoo(nile, nile_dates), times = NULL,
                    class = "Date", first = nile_dates[1]),
    xts_posix = list(x = xts::xts(nile, nile_posix)[, 1], times = NULL,
                     class = "POSIXct", first = nile_posix[1]),
    date_times = list(x = nile, times = nile_dates, class = "Date",
                      first = nile_dates[1]),
    posix_times = list(x = nile, times = nile_posix, class = "POSIXct",
                       first = nile_posix[1]),
    posixlt_times = list(x = nile, times = as.POSIXlt(nile_posix),
                         class = "POSIXct", first = nile_posix[1]),
    difftime_times = list(x = nile, times = nile_hours, class = "difftime",
                          first = nile_hours[1])
  )
}

test_that("every accepted input gives times of its class and full lengths", {
  set.seed(3)
  for (nm in names(input_cases())) {
    cs <- input_cases()[[nm]]
    fit <- detect_changes(cs$x, times = cs$times, penalty = "MBIC")
    expect_identical(fit$changepoints, 28L, label = nm)
    expect_time_class(fit$time, cs$class, nm)
    expect_identical(class(fit$time)[1], class(fit$change_times)[1], label = nm)
    expect_identical(class(fit$segments$start_time)[1], class(fit$time)[1])
    expect_equal(fit$time[1], cs$first, ignore_attr = "tzone", label = nm)
    expect_equal(fit$change_times, fit$time[29], label = nm)
    expect_equal(fit$segments$end_time[1], fit$time[29], label = nm)
    expect_length(fit$boundary_time, 101)
    aug <- augment(fit)
    expect_identical(class(aug$time), class(fit$time), label = nm)
    expect_identical(nrow(aug), 100L)

    path <- changes_path(cs$x, times = cs$times, penalty_range = c(5, 50))
    expect_true(28L %in% unlist(path$changepoints), label = nm)
    expect_identical(class(path$fits[[1]]$time), class(fit$time))

    hmm <- fit_hmm(cs$x, 2, n_starts = 1, times = cs$times)
    expect_identical(class(hmm$time), class(fit$time), label = nm)
    expect_length(hmm$states, 100)
    # Plain series are numbered from 1 by fit_hmm(), from 0 (boundaries) by
    # detect_changes().
    expect_equal(hmm$time[1], if (nm %in% c("numeric", "integer")) 1 else
      cs$first, ignore_attr = "tzone", label = nm)
  }
})

test_that("refused inputs fail with the class the user passed", {
  cases <- list(
    list(quote(detect_changes(nile_dates)), "type", "a Date vector of length 100"),
    list(quote(detect_changes(nile_posix)), "type", "a POSIXct vector of length 100"),
    list(quote(fit_hmm(nile_hours, 2)), "type", "a difftime vector of length 100"),
    list(quote(detect_changes(xts::xts(cbind(nile, nile), nile_dates))), "type",
         "an xts series of 100 x 2"),
    list(quote(detect_changes(factor(nile))), "type", "a factor vector"),
    list(quote(detect_changes(nile, times = as.character(nile_dates))), "type",
         "a character vector of length 100"),
    list(quote(detect_changes(nile, times = factor(1:100))), "type",
         "a factor vector of length 100"),
    list(quote(detect_changes(c(1, NA, 3))), "missing", "NA at position 2"),
    list(quote(changes_path(zoo::zoo(c(1, NA, 3)))), "missing", "NA at position 2"),
    list(quote(fit_hmm(c(1, NaN, 3, 4), 2)), "value", "NaN at position 2"),
    list(quote(fit_hmm(c(NA_real_, NA, NA), 1)), "missing", "NA throughout"),
    list(quote(fit_hmm(nile, 2, times = nile_dates[1:50])), "length", "of length 50"),
    list(quote(detect_changes(nile, min_duration = as.difftime(2, units = "days"))),
         "type", "plain numbers"),
    list(quote(changes_path(nile, penalties = 1, penalty_range = c(1, 2))),
         "value", "not both"),
    list(quote(changes_path(nile, penalty_range = c(5, 1))), "value", "lo <= hi"),
    list(quote(changes_path(nile, penalty_range = 5)), "length", "of length 1"),
    list(quote(changes_path(nile, penalty_range = c(NA, 1))), "missing", "NA")
  )
  for (cs in cases) {
    cnd <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(cnd, paste0("pellandro_error_", cs[[2]]))
    expect_match(conditionMessage(cnd), cs[[3]], fixed = TRUE,
                 label = deparse(cs[[1]]))
  }
})

test_that("min_duration takes a difftime or a number in the time's unit", {
  x <- c(rep(0, 20), rep(5, 3), rep(0, 20))
  days <- as.Date("2020-01-01") + 0:42
  secs <- as.POSIXct("2020-01-01", tz = "UTC") + 3600 * (0:42)
  cases <- list(
    list(times = days, d = as.difftime(1, units = "weeks"), same = 7),
    list(times = days, d = as.difftime(48, units = "hours"), same = 2),
    list(times = secs, d = as.difftime(5, units = "hours"), same = 5 * 3600),
    list(times = as.difftime(0:42, units = "mins"),
         d = as.difftime(300, units = "secs"), same = 5)
  )
  for (cs in cases) {
    a <- detect_changes(x, times = cs$times, min_duration = cs$d, sigma2 = 1,
                        min_length = 1)
    b <- detect_changes(x, times = cs$times, min_duration = cs$same,
                        sigma2 = 1, min_length = 1)
    expect_identical(a$changepoints, b$changepoints)
    expect_identical(a$min_duration, cs$same)
    span <- as.numeric(b$segments$end_time) - as.numeric(b$segments$start_time)
    expect_true(all(span >= cs$same))
  }
  # The 3-observation bump is kept with 2-day segments.
  two_days <- detect_changes(x, times = days, sigma2 = 1, min_duration = 2)
  expect_identical(two_days$changepoints, c(20L, 23L))
  expect_output(print(two_days),
                "span of at least 2 days.*begin at 2020-01-21, 2020-01-24")
})

test_that("a Date series of daily returns segments with dated changes", {
  skip_if_not_installed("changepoint")
  data("ftse100", package = "changepoint", envir = environment())
  days <- as.Date(ftse100$V1)
  fit <- detect_changes(ftse100$V2, times = days, cost = "meanvar",
                        min_duration = as.difftime(4, units = "weeks"))
  expect_s3_class(fit$change_times, "Date")
  expect_identical(fit$change_times, days[fit$changepoints + 1L])
  expect_true(all(diff(c(days[1], fit$change_times)) >= 28))
  # October 1987 opens a volatile segment.
  seg <- tidy(fit)
  hit <- which(seg$start_time >= as.Date("1987-10-01") &
                 seg$start_time <= as.Date("1987-10-31"))
  expect_length(hit, 1)
  expect_gt(seg$variance[hit], 10 * stats::median(seg$variance))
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

# ---- methods of every result class ---------------------------------------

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

# ---- the exact penalty path ----------------------------------------------

test_that("the exact path finds every segmentation optimal at some penalty", {
  cases <- list(
    list(seed = 1, n = 12, cost = "mean", min_length = 1L),
    list(seed = 2, n = 14, cost = "mean", min_length = 2L),
    list(seed = 3, n = 13, cost = "meanvar", min_length = 2L),
    list(seed = 4, n = 12, cost = "meanvar", min_length = 3L)
  )
  for (cs in cases) {
    set.seed(cs$seed)
    x <- 250 + cumsum(rnorm(cs$n, sd = 3)) + rep(c(0, 8), length.out = cs$n)
    lo <- 0.01
    hi <- 500
    path <- changes_path(x, penalty_range = c(lo, hi), cost = cs$cost,
                         min_length = cs$min_length, sigma2 = 2,
                         var_floor = 1e-8)
    fit <- path$fits[[1]]
    best <- best_by_changes(x, cs$cost, cs$min_length, sigma2 = 2,
                            var_floor = fit$var_floor)
    want <- brute_path(best, lo, hi)
    label <- paste(cs$cost, cs$seed)
    expect_identical(path$changepoints, lapply(want, `[[`, "changepoints"),
                     label = label)
    expect_equal(path$path$penalty_from, vapply(want, `[[`, 1, "from"),
                 tolerance = 1e-9, label = label)
    expect_equal(path$path$penalty_to, vapply(want, `[[`, 1, "to"),
                 tolerance = 1e-9, label = label)
    # Closed intervals that tile the range; both neighbours are optimal at
    # each breakpoint, and each segmentation is the search's answer inside.
    p <- path$path
    expect_identical(p$penalty_from[-1], p$penalty_to[-nrow(p)])
    expect_identical(c(p$penalty_from[1], p$penalty_to[nrow(p)]), c(lo, hi))
    b <- p$penalty_to[-nrow(p)]
    left <- p$cost[-nrow(p)] + b * p$n_changes[-nrow(p)]
    right <- p$cost[-1] + b * p$n_changes[-1]
    expect_equal(left, right, tolerance = 1e-9)
    for (i in seq_len(nrow(p))) {
      mid <- (p$penalty_from[i] + p$penalty_to[i]) / 2
      expect_identical(
        detect_changes(x, cost = cs$cost, min_length = cs$min_length,
                       sigma2 = 2, var_floor = 1e-8, penalty = mid)$changepoints,
        path$changepoints[[i]], label = label)
    }
  }
})

test_that("the exact path agrees with changepoint's CROPS on the Nile", {
  skip_if_not_installed("changepoint")
  x <- as.numeric(Nile) / 100
  path <- changes_path(x, penalty_range = c(0.5, 100), sigma2 = 1,
                       min_length = 1)
  utils::capture.output(
    cr <- changepoint::cpt.mean(x, penalty = "CROPS", pen.value = c(0.5, 100),
                                method = "PELT", minseglen = 1))
  full <- changepoint::cpts.full(cr)
  theirs <- lapply(seq_len(nrow(full)), function(i) {
    v <- full[i, ]
    as.integer(v[!is.na(v)])
  })
  ours <- path$changepoints
  expect_identical(length(ours), 41L)
  expect_setequal(vapply(ours, paste, "", collapse = ","),
                  vapply(theirs, paste, "", collapse = ","))
  # Their penalties are the breakpoints between neighbouring segmentations.
  pens <- changepoint::pen.value.full(cr)
  expect_equal(sort(unique(c(path$path$penalty_from, path$path$penalty_to))),
               sort(unique(pens)), tolerance = 1e-9)
})

test_that("select_changes() picks by number of changes or at the elbow", {
  set.seed(9)
  x <- c(rnorm(50, 0), rnorm(50, 4), rnorm(50, 0), rnorm(50, 4))
  path <- changes_path(x, penalty_range = c(0.1, 500), sigma2 = 1)
  three <- select_changes(path, n_changes = 3)
  expect_s3_class(three, "pellandro_changes")
  expect_identical(three$changepoints, c(50L, 100L, 150L))
  expect_identical(select_changes(path)$changepoints, c(50L, 100L, 150L))
  expect_length(select_changes(path, n_changes = 0)$changepoints, 0)
  grid <- changes_path(x, penalties = c(1, 10, 100, 1000), sigma2 = 1)
  expect_identical(select_changes(grid, n_changes = 3)$changepoints,
                   c(50L, 100L, 150L))
  have <- path$path$n_changes
  missing_m <- setdiff(0:max(have), have)[1]
  expect_error(select_changes(path, n_changes = missing_m),
               class = "pellandro_error_value")
  expect_error(select_changes(detect_changes(x)), class = "pellandro_error_type")
})

# ---- the interval model --------------------------------------------------

test_that("interval functions take intervals as numbers, difftime, ts, zoo or xts", {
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

test_that("interval results answer the model methods, or say why not", {
  rr <- interval_series[1:300]
  p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
  fit <- fit_intervals(rr, n_starts = 1)
  many <- fit_intervals_many(list(a = rr, broken = c(1, NA)), n_starts = 1,
                             use_future = FALSE)
  # With cut = Inf every interval enters, so the count needs no diagnostics.
  ev <- interval_loglik(rr, p, gate = gate_control(cut = Inf))
  ev_states <- interval_loglik(rr, p, states = TRUE)
  ev_cut <- interval_loglik(rr, p, gate = gate_control(cut = 1.5))
  ev_cut_states <- interval_loglik(rr, p, gate = gate_control(cut = 1.5),
                                   states = TRUE)
  used <- sum(ev_cut_states$gate_multiplier < 1.5)
  table <- list(
    list(ev, coef, c(p, nu0 = ev$nu0, sig2 = ev$sig2)),
    list(ev, nobs, 300L),
    list(ev, function(o) as.numeric(logLik(o)),
         ev$LL_star - 150 * (1 + log(2 * pi))),
    list(ev, function(o) attr(logLik(o), "df"), 2L),
    list(ev_states, fitted, ev_states$implied_rr),
    list(ev_states, residuals, ev_states$std_innov),
    list(ev_cut_states, nobs, used),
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
  # The summary's intervals are the tidy ones.
  ci <- summary(fit)$coefficients
  expect_equal(tidy(fit)$conf.low, unname(ci[, "2.5 %"]))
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
