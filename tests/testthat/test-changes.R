# detect_changes(): agreement with exhaustive search and with the changepoint
# package, the times rule, the segment table and the methods, the errors, and
# the argument sweep.

test_that("the mean cost agrees with changepoint's PELT on a table of series", {
  skip_if_not_installed("changepoint")
  cases <- expand.grid(n = c(60, 250, 1000), n_changes = c(0, 2, 6),
                       penalty = c("BIC", "AIC", "manual"),
                       stringsAsFactors = FALSE)
  for (i in seq_len(nrow(cases))) {
    cs <- cases[i, ]
    x <- change_series(cs$n, cs$n_changes, seed = i)
    # changepoint's mean cost assumes unit variance: scale by sigma2.
    sigma2 <- 1.3
    pen <- if (cs$penalty == "manual") 7.5 else cs$penalty
    ours <- detect_changes(x, penalty = pen, min_length = 1, sigma2 = sigma2)
    theirs <- changepoint::cpt.mean(
      x / sqrt(sigma2), method = "PELT", minseglen = 1,
      penalty = if (cs$penalty == "manual") "Manual" else cs$penalty,
      pen.value = if (cs$penalty == "manual") pen else 0)
    expect_identical(ours$changepoints,
                     as.integer(changepoint::cpts(theirs)),
                     label = sprintf("case %d (%s)", i,
                                     paste(cs, collapse = ", ")))
    expect_equal(ours$penalty, changepoint::pen.value(theirs),
                 label = sprintf("penalty of case %d", i))
  }
})

test_that("the mean-and-variance cost does at least as well as changepoint's", {
  skip_if_not_installed("changepoint")
  # changepoint needs segments of 2 or more here, where its pruning is not
  # exact: ours never costs more and equals the exhaustive optimum.
  for (i in 1:24) {
    n <- c(40, 80, 150)[(i - 1) %% 3 + 1]
    x <- change_series(n, (i - 1) %% 4, seed = 100 + i)
    pen <- c("BIC", "AIC")[(i - 1) %% 2 + 1]
    ours <- detect_changes(x, cost = "meanvar", penalty = pen)
    theirs <- as.integer(changepoint::cpts(changepoint::cpt.meanvar(
      x, method = "PELT", penalty = pen, minseglen = 2)))
    label <- sprintf("series %d (n = %d, %s)", i, n, pen)
    expect_lte(ours$objective,
               segment_objective(x, theirs, "meanvar", ours$penalty,
                                      var_floor = ours$var_floor) + 1e-9,
               label = label)
    expect_identical(
      ours$changepoints,
      exhaustive_changes(x, cost = "meanvar", penalty = ours$penalty,
                      min_length = 2, var_floor = ours$var_floor)$changepoints,
      label = label)
  }
})

test_that("constraints and times reach the search: exhaustive optimum", {
  set.seed(21)
  cases <- list(
    list(cost = "mean", min_length = 3, min_duration = 0, times = NULL),
    list(cost = "mean", min_length = 1, min_duration = 2.5,
         times = cumsum(c(0, stats::runif(30, 0.2, 1.5)))),
    list(cost = "meanvar", min_length = 4, min_duration = 0, times = NULL),
    list(cost = "meanvar", min_length = 2, min_duration = 3.2,
         times = cumsum(c(0, stats::runif(30, 0.2, 1.5)))),
    # Observation times (length n): the last one lasts one final gap.
    list(cost = "mean", min_length = 2, min_duration = 1.7,
         times = cumsum(stats::runif(30, 0.2, 1.5)))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    for (draw in 1:4) {
      x <- round(c(stats::rnorm(10), stats::rnorm(8, 2, 0.5),
                   stats::rnorm(12, -1, 2)), 2)
      fit <- detect_changes(x, times = cs$times, cost = cs$cost, penalty = 3,
                            min_length = cs$min_length,
                            min_duration = cs$min_duration)
      b <- if (is.null(cs$times)) 0:30 else if (length(cs$times) == 30)
        c(cs$times, 2 * cs$times[30] - cs$times[29]) else cs$times
      ref <- exhaustive_changes(x, b, cs$cost, penalty = 3,
                             min_length = cs$min_length,
                             min_duration = cs$min_duration,
                             sigma2 = fit$sigma2, var_floor = fit$var_floor)
      label <- sprintf("case %d, draw %d", i, draw)
      expect_identical(fit$changepoints, ref$changepoints, label = label)
      expect_equal(fit$objective, ref$objective, tolerance = 1e-10,
                   label = label)
      expect_identical(fit$boundary_time, as.numeric(b), label = label)
      expect_true(all(fit$segments$n >= cs$min_length), label = label)
      expect_true(all(fit$segments$end_time - fit$segments$start_time >=
                        cs$min_duration), label = label)
    }
  }
})

test_that("the Nile's drop after 1898 is found, in the series' own time", {
  fit <- detect_changes(Nile)
  expect_identical(fit$changepoints, 28L)
  expect_identical(fit$segments$end_time[1], 1899)
  expect_identical(fit$time[1:2], c(1871, 1872))
  expect_identical(detect_changes(as.numeric(Nile), penalty = "MBIC",
                                  cost = "meanvar")$changepoints, 28L)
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

test_that("edge cases give a sound single segment", {
  cases <- list(
    "constant series" = list(x = rep(2, 10), cost = "mean"),
    "constant series, meanvar" = list(x = rep(2, 10), cost = "meanvar"),
    "one observation" = list(x = 5, cost = "mean", min_length = 1),
    "one observation, meanvar" = list(x = 5, cost = "meanvar",
                                      min_length = 1)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- detect_changes(cs$x, cost = cs$cost,
                          min_length = if (is.null(cs$min_length)) 2 else
                            cs$min_length)
    expect_identical(fit$changepoints, integer(0), label = nm)
    expect_true(all(is.finite(unlist(fit$segments))), label = nm)
    expect_true(is.finite(logLik(fit)), label = nm)
  }
  # Most differences tied: the variance falls back to that of the
  # differences, still positive.
  fit <- detect_changes(c(rep(0, 20), 0.5, 1, rep(0, 20)))
  expect_equal(fit$sigma2, var(diff(fit$x)) / 2)
  expect_identical(fit$changepoints, c(20L, 22L))
  # min_length 0 and 1 are the same search.
  x <- change_series(80, 3, seed = 9)
  expect_identical(detect_changes(x, min_length = 0, penalty = 2)$changepoints,
                   detect_changes(x, min_length = 1, penalty = 2)$changepoints)
})

test_that("a binding variance floor can defeat pruning, as documented", {
  # The example of the documentation.
  x <- c(1, 1, 1, 4, 1)
  expect_warning(
    fit <- detect_changes(x, cost = "meanvar", var_floor = 1, penalty = 1,
                          min_length = 1),
    class = "pellandro_warning_min_length")
  expect_identical(fit$changepoints, c(3L, 4L))
  expect_equal(fit$objective, 2)
  ref <- exhaustive_changes(x, cost = "meanvar", penalty = 1, var_floor = 1)
  expect_identical(ref$changepoints, integer(0))
  expect_equal(ref$objective, 5 * log(1.44))
  # The default floor, far below the resolution of rounded data, keeps the
  # search exact on such series. (Their segmentations tie often, so the
  # objectives are compared.)
  set.seed(8)
  for (i in 1:150) {
    x <- as.numeric(sample(0:3, sample(5:9, 1), replace = TRUE))
    fit <- withCallingHandlers(
      detect_changes(x, cost = "meanvar", min_length = 1 + i %% 2),
      pellandro_warning_min_length = function(w) invokeRestart("muffleWarning"),
      pellandro_warning_variance_floor = function(w)
        invokeRestart("muffleWarning"))
    expect_equal(
      fit$objective,
      exhaustive_changes(x, cost = "meanvar", penalty = fit$penalty,
                      min_length = 1 + i %% 2,
                      var_floor = fit$var_floor)$objective,
      tolerance = 1e-12, label = paste(x, collapse = " "))
  }
})

test_that("segments, coef, logLik and BIC are consistent with the search", {
  x <- change_series(200, 3, seed = 4)
  for (cost in c("mean", "meanvar")) {
    fit <- detect_changes(x, cost = cost)
    seg <- fit$segments
    id <- rep(seq_len(nrow(seg)), seg$n)
    expect_identical(seg$start, c(1L, fit$changepoints + 1L))
    expect_identical(seg$end, c(fit$changepoints, 200L))
    expect_equal(coef(fit)[seq_len(nrow(seg))], c(tapply(x, id, mean)),
                 ignore_attr = TRUE)
    expect_equal(seg$variance, c(tapply(x, id, function(y) mean((y - mean(y))^2))),
                 ignore_attr = TRUE)
    expect_equal(fit$objective,
                 segment_objective(x, fit$changepoints, cost, fit$penalty,
                                        fit$sigma2, fit$var_floor))
    m <- length(fit$changepoints)
    if (cost == "mean") {
      ll <- sum(dnorm(x, coef(fit)[id], sqrt(fit$sigma2), log = TRUE))
      # BIC = objective + n log(2 pi sigma2) + log n under the BIC penalty.
      offset <- 200 * log(2 * pi * fit$sigma2) + log(200)
      df <- 2 * m + 1
    } else {
      ll <- sum(dnorm(x, seg$mean[id], sqrt(seg$variance[id]), log = TRUE))
      offset <- 200 * (log(2 * pi) + 1) + 2 * log(200)
      df <- 3 * m + 2
    }
    expect_equal(as.numeric(logLik(fit)), ll, label = cost)
    expect_identical(attr(logLik(fit), "df"), as.integer(df))
    expect_identical(nobs(fit), 200L)
    expect_equal(BIC(fit), fit$objective + offset, label = cost)
  }
})

test_that("segment statistics do not depend on the segments around them", {
  # Short segments are summed as the rows of a matrix per length, long ones
  # one by one: a segment's mean, variance and cost must be the same bits
  # whichever way its neighbours are, and be its own mean and variance,
  # also far from zero.
  set.seed(11)
  x <- c(rnorm(40), rnorm(90, 4), rnorm(70, -2)) * 3 + 1e9
  ns <- asNamespace("Pellandro")
  setup <- ns$changes_setup(x, NULL, "mean", 1L, 0, 9, NULL, quote(f()))
  stats_of <- function(cps) ns$segment_table(setup, cps)
  # Segment 41..72 (32 long) and 73..105 (33 long), cut out of
  # segmentations with neighbours of every kind of length.
  cuts <- list(c(40L, 72L, 105L), c(1:40, 72L, 105L), c(40L, 72L, 105:199),
               c(seq(2L, 40L, by = 2L), 72L, 105L, seq(110L, 195L, by = 5L)))
  ref <- NULL
  for (cps in cuts) {
    seg <- stats_of(cps)
    at <- match(c(41L, 73L), seg$start)
    got <- seg[at, c("n", "mean", "variance", "cost")]
    rownames(got) <- NULL
    if (is.null(ref)) ref <- got
    expect_identical(got, ref, label = paste(length(cps), "change points"))
    for (k in seq_len(nrow(seg))) {
      y <- x[seg$start[k]:seg$end[k]]
      expect_equal(seg$mean[k], mean(y), tolerance = 1e-15)
      expect_equal(seg$variance[k], mean((y - mean(y))^2), tolerance = 1e-12)
    }
  }
  expect_identical(ref$n, c(32L, 33L))
})

test_that("the scale exponent's shortcut agrees with the robust scale", {
  # e = 0 is taken without the scale's second median when at most half of
  # the deviations from the median are tiny; otherwise the robust scale
  # decides, as it always did.
  ns <- asNamespace("Pellandro")
  full <- function(v) {
    st <- ns$robust_scale(v)
    bulk <- round((st$log_scale + log(st$spread)) / log(2))
    if (abs(bulk) <= 300) 0 else max(bulk, ceiling(log2(max(abs(v)))) - 1016)
  }
  set.seed(5)
  tiny <- 2^-300
  cases <- list(
    noise = rnorm(101), offset = rnorm(100) + 1e9, one = 3,
    small = rnorm(100) * 1e-200, large = rnorm(100) * 1e200,
    top = c(rnorm(99), 2^250), beyond = c(rnorm(99), 2^260),
    outlier = c(rnorm(99), 1e300),
    half_tied = c(rep(1, 50), rnorm(50)), most_tied = c(rep(1, 51), rnorm(50)),
    tied_tiny = c(rep(0, 60), rnorm(40) * tiny),
    half_tiny = c(rep(0, 50), rnorm(50) * tiny),
    constant = rep(7, 20), near_median = 1 + c(rep(0, 60), rnorm(40) * 1e-90),
    # Either side of 2^-233, where the count of values near the median
    # switches from a window to equality: the neighbours 2^-286 below and
    # 2^-292 above it are outside and inside the window.
    at_switch = c(rep(2^-233, 45), rep(2^-233 - 2^-286, 10), -rexp(45)),
    below_switch = c(rep(2^-240, 45), rep(2^-240 + 2^-292, 10), -rexp(45)),
    # Without a count where neither of the median's neighbours in sorted
    # order is near it: runs one short of half, runs of half that start or
    # end at the median, and series too short to have both neighbours.
    one_short = c(rep(1, 50), 1 + (1:51) * 1e-3),
    from_median = c(-(1:49) * 2^-300, rep(0, 51) * tiny),
    from_median_far = c(-(1:49), rep(0, 51)),
    to_median = c(rep(5, 50), 5 + (1:50) * 2^-300),
    to_median_tiny = c(rep(0, 50), (1:50) * 2^-286),
    two = c(0, tiny), three_tied = c(0, 0, tiny), four = c(1, 1, 1, 2),
    five_tiny = c(0, 0, 0, tiny, -tiny), six = c(tiny, 0, 0, 0, 1, 2))
  for (k in names(cases)) {
    expect_identical(ns$scale_exponent(cases[[k]]), full(cases[[k]]),
                     label = k)
  }
})

test_that("the default times keep the layout their check would find", {
  # Without times the grid 0, 1, ..., n is taken without rebuilding and
  # comparing it; it must be the layout the check gives.
  ns <- asNamespace("Pellandro")
  for (n in c(1L, 2L, 3L, 10L, 4097L, 100003L)) {
    x <- sin(seq_len(n))
    setup <- ns$changes_setup(x, NULL, "mean", 1L, 0, 1, NULL, quote(f()))
    expect_identical(setup$time_layout,
                     ns$time_layout(as.numeric(0:n), setup$time_template),
                     label = paste("n =", n))
  }
})

test_that("print, summary and plot show the segmentation", {
  fit <- detect_changes(regime_series)
  expect_snapshot(fit)
  expect_snapshot(summary(fit))
  path <- changes_path(regime_series, penalties = c(1, 3, 10, 100))
  expect_snapshot(path)
  png(tf <- tempfile(fileext = ".png"))
  on.exit(unlink(tf))
  expect_identical(plot(fit), fit)
  expect_identical(plot(path), path)
  dev.off()
})

test_that("the plots of every job draw on a report-sized device and restore its settings", {
  hmm <- fit_hmm(faithful$eruptions, 2, seed = 1)
  intervals <- fit_intervals(interval_series)
  cases <- list(
    list(detect_changes(Nile), NULL),
    list(detect_changes(regime_series, cost = "meanvar", min_length = 10), NULL),
    list(changes_path(Nile), NULL),
    list(hmm, 1:2), list(hmm, 1), list(hmm, 2),
    list(intervals, 1:3), list(intervals, 2), list(intervals, c(3, 1))
  )
  png(tf <- tempfile(fileext = ".png"), width = 700, height = 500, res = 96)
  on.exit(unlink(tf))
  settings <- c("mar", "mgp", "las", "tcl", "mfrow")
  before <- par(settings)
  for (case in cases) {
    obj <- case[[1L]]
    drawn <- if (is.null(case[[2L]])) plot(obj) else plot(obj, which = case[[2L]])
    expect_identical(drawn, obj)
    expect_identical(par(settings), before, label = class(obj)[1L])
  }
  # The next plot has the whole device again.
  plot(1:3)
  expect_identical(par("mfg"), c(1L, 1L, 1L, 1L))
  dev.off()
})

test_that("plot labels name the series as the call wrote it, and its times", {
  name <- Pellandro:::plot_series_name
  long <- quote(detect_changes(c(regime_series, regime_series, regime_series, regime_series)))
  calls <- list(
    list(quote(detect_changes(Nile)), "Nile"),
    list(quote(fit_hmm(faithful$eruptions, 2)), "faithful$eruptions"),
    list(quote(fit_hmm(n_states = 2, x = diff(log(dax)))), "diff(log(dax))"),
    list(quote(fit_intervals(rr = y)), "y"),
    list(do.call(detect_changes, list(regime_series))$call, "fallback"),
    list(long, "fallback"),
    list(quote(detect_changes()), "fallback")
  )
  for (case in calls) {
    expect_identical(name(case[[1L]], "fallback", c("x", "rr")), case[[2L]],
                     label = deparse(case[[1L]])[1L])
  }
  label <- Pellandro:::plot_time_label
  times <- list(
    list(as.Date("2024-01-01") + 0:2, "date"),
    list(as.POSIXct("2024-01-01", tz = "UTC") + 0:2, "time"),
    list(as.difftime(c(1, 2, 4), units = "hours"), "time (hours)"),
    list(as.numeric(0:9), "index"), list(1:10, "index"),
    list(as.numeric(time(Nile)), "time"), list(c(1, 2, 4), "time")
  )
  for (case in times) expect_identical(label(case[[1L]]), case[[2L]])
})

test_that("detect_changes reports bad input with classed errors", {
  x <- regime_series
  expect_snapshot({
    (expect_error(detect_changes()))
    (expect_error(detect_changes("a")))
    (expect_error(detect_changes(list(1, 2))))
    (expect_error(detect_changes(matrix(1:4, 2))))
    (expect_error(detect_changes(numeric(0))))
    (expect_error(detect_changes(c(1, NA, 3))))
    (expect_error(detect_changes(c(1, Inf, 3))))
    (expect_error(detect_changes(x, cost = "variance")))
    (expect_error(detect_changes(x, penalty = "SIC")))
    (expect_error(detect_changes(x, penalty = -1)))
    (expect_error(detect_changes(x, penalty = c(1, 2))))
    (expect_error(detect_changes(x, penalty = NA)))
    (expect_error(detect_changes(x, min_length = -1)))
    (expect_error(detect_changes(x, min_length = 2.5)))
    (expect_error(detect_changes(x, min_length = 301)))
    (expect_error(detect_changes(x, min_duration = -1)))
    (expect_error(detect_changes(x, min_duration = 500)))
    (expect_error(detect_changes(x, sigma2 = 0)))
    (expect_error(detect_changes(x, sigma2 = "1")))
    (expect_error(detect_changes(x, cost = "meanvar", var_floor = -1)))
    (expect_error(detect_changes(x, times = 1:10)))
    (expect_error(detect_changes(x, times = "a")))
    (expect_error(detect_changes(x, times = c(1:100, NA, 102:300))))
    (expect_error(detect_changes(x, times = c(300:1))))
  })
})

test_that("errors carry their kind and the user's call", {
  cases <- list(
    list(quote(detect_changes("a")), "type"),
    list(quote(detect_changes(c(1, NA))), "missing"),
    list(quote(detect_changes(1:5, min_length = -1)), "value"),
    list(quote(detect_changes(1:5, times = 1:3)), "length"),
    list(quote(changes_path(1:5, penalties = numeric(0))), "length"),
    list(quote(changes_path(1:5, penalties = c(1, NA))), "missing")
  )
  for (cs in cases) {
    cnd <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(cnd, c(paste0("pellandro_error_", cs[[2]]),
                           "pellandro_error"))
    expect_identical(conditionCall(cnd), cs[[1]])
  }
})

test_that("offsets and one huge value leave the segmentation optimal", {
  set.seed(5)
  x <- rnorm(1e5) + rep(c(0, 2), each = 5e4)
  # The mean-and-variance search keeps most candidates over one long segment
  # (its time grows as n^2): a shorter series, with offsets as much larger as
  # keep n * offset^2, the size of the sums the offset would load, as large.
  set.seed(5)
  y <- rnorm(2e4) + rep(c(0, 2), each = 1e4)
  set.seed(6)
  ts <- rnorm(2000, rep(c(0, 30), each = 1000), 10)
  set.seed(1)
  z <- c(rnorm(500), rnorm(500, 3, 2))
  z[700] <- 1e9
  set.seed(9)
  counts <- c(rpois(500, 5), rpois(500, 12))
  # Series, offset, settings, and the change points at offset 0.
  cases <- list(
    "meanvar + 2.5e6" = list(y, 2.5e6, list(cost = "meanvar"), 1e4L),
    "meanvar + 2.5e7" = list(y, 2.5e7, list(cost = "meanvar"), 1e4L),
    "mean + 1e8" = list(x, 1e8, list(), 5e4L),
    "mean + 1e9" = list(x, 1e9, list(), 5e4L),
    "timestamps" = list(ts, 1.7e9, list(cost = "meanvar"), 1000L),
    "one value of 1e9" = list(z, 0, list(cost = "meanvar", var_floor = 1e-8),
                              c(500L, 698L, 700L)),
    "counts + 2^40" = list(counts, 2^40, list(cost = "meanvar"), 500L)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- do.call(detect_changes, c(list(cs[[1L]] + cs[[2L]]), cs[[3L]]))
    expect_identical(fit$changepoints, cs[[4L]], label = nm)
    # The reported objective is the one recomputed with centred sums, and no
    # other segmentation tried beats it.
    v <- if (fit$cost == "mean") fit$sigma2 else fit$var_floor
    obj <- function(cps) {
      segment_objective(fit$x, cps, fit$cost, fit$penalty, sigma2 = v,
                        var_floor = v)
    }
    expect_equal(fit$objective, obj(fit$changepoints), tolerance = 1e-10,
                 label = nm)
    shifted <- detect_changes(cs[[1L]], cost = fit$cost, penalty = fit$penalty,
                              sigma2 = if (fit$cost == "mean") v,
                              var_floor = if (fit$cost == "meanvar") v)
    expect_lte(fit$objective, obj(shifted$changepoints) + 1e-9 * abs(fit$objective))
  }
})

test_that("the default variance floor is robust and knows the data's grid", {
  set.seed(1)
  z <- c(rnorm(500), rnorm(500, 3, 2))
  set.seed(9)
  y <- c(rpois(500, 5), rpois(500, 12))
  cases <- list(
    "counts" = list(y, 500L),
    "rounded to whole numbers" = list(round(z), 500L),
    "rounded to 0.01" = list(round(z, 2), 500L),
    "an outlier of 1e6" = list(replace(z, 700, 1e6), c(500L, 698L, 700L)),
    "counts times 2^-40" = list(y * 2^-40, 500L)
  )
  for (nm in names(cases)) {
    fit <- detect_changes(cases[[nm]][[1L]], cost = "meanvar")
    expect_identical(fit$changepoints, cases[[nm]][[2L]], label = nm)
  }
  # The floor: h^2 / 12 on a grid of step h, else 1e-8 of the robust
  # variance, which an outlier does not move.
  expect_equal(detect_changes(y, cost = "meanvar")$var_floor, 1 / 12)
  expect_equal(detect_changes(replace(z, 700, 1e6), cost = "meanvar")$var_floor,
               detect_changes(z, cost = "meanvar")$var_floor, tolerance = 0.05)
})

test_that("series whose squares leave the double range: exact or refused", {
  set.seed(9)
  y <- c(rpois(500, 5), rpois(500, 12))
  ref <- detect_changes(y)
  ref_mv <- detect_changes(y, cost = "meanvar")
  # Expression; the change points (or the class of the error); whether the
  # variances are out of range (a warning of class pellandro_warning_range).
  cases <- list(
    list(quote(detect_changes(c(1, 1e308, 1))), integer(0), TRUE),
    list(quote(detect_changes(c(1e308, -1e308, 1e308))), integer(0), TRUE),
    list(quote(detect_changes(y * 1e154)), 500L, TRUE),
    list(quote(detect_changes(y * 1e154, cost = "meanvar")), 500L, TRUE),
    list(quote(detect_changes(y * 1e-300)), 500L, TRUE),
    list(quote(detect_changes(y * 1e-300, cost = "meanvar")), 500L, TRUE),
    list(quote(detect_changes(y * 1e-200)), 500L, TRUE),
    list(quote(detect_changes(y * 1e-150)), 500L, FALSE),
    list(quote(detect_changes(y * 1e150, cost = "meanvar")), 500L, FALSE),
    list(quote(detect_changes(y, sigma2 = 1e-320)), "pellandro_error_value", NA)
  )
  for (cs in cases) {
    label <- deparse(cs[[1L]])
    if (is.character(cs[[2L]])) {
      expect_error(eval(cs[[1L]]), class = cs[[2L]], label = label)
      next
    }
    warned <- FALSE
    fit <- withCallingHandlers(eval(cs[[1L]]),
                               pellandro_warning_range = function(w) {
                                 warned <<- TRUE
                                 invokeRestart("muffleWarning")
                               })
    expect_identical(fit$changepoints, cs[[2L]], label = label)
    expect_identical(warned, cs[[3L]], label = label)
    expect_true(is.finite(fit$objective), label = label)
    expect_false(anyNA(fit$segments), label = label)
  }
  # The mean cost is scale-free: the objective is that of y.
  expect_equal(suppressWarnings(detect_changes(y * 1e-300))$objective,
               ref$objective)
  expect_equal(detect_changes(y * 1e-150)$objective, ref$objective)
  # Segment means in the units of x.
  expect_equal(suppressWarnings(detect_changes(y * 1e154))$segments$mean,
               ref$segments$mean * 1e154)
  expect_equal(detect_changes(y * 1e-150, cost = "meanvar")$changepoints,
               ref_mv$changepoints)
})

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

test_that("the methods work on a segmentation of the sweep's series", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  x <- sweep_series()
  ch <- detect_changes(x)
  expect_output(expect_identical(print(ch), ch), "change point")
  expect_output(print(summary(ch)), "objective")
  expect_identical(plot(ch), ch)
  expect_identical(nrow(as.data.frame(ch)), length(x))
  expect_length(coef(ch), nrow(ch$segments))
  expect_s3_class(logLik(ch), "logLik")
  expect_true(is.finite(stats::BIC(ch)))
  expect_identical(nobs(ch), length(x))
})

test_that("a segmentation keeps its series once and rebuilds its times", {
  days <- as.Date("2024-01-01") + 0:399
  uneven <- cumsum(c(0, rep(c(1, 3), 200)))
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  x <- change_series(400, 3, seed = 5)
  # The times of each input, as the search saw them: boundary times and the
  # observation times that begin them.
  cases <- list(
    default = list(x = x, times = NULL, boundary = as.numeric(0:400),
                   grid = TRUE),
    nile = list(x = Nile, times = NULL,
                boundary = c(as.numeric(stats::time(Nile)), 1971),
                grid = TRUE),
    dax = list(x = dax, times = NULL,
               boundary = c(as.numeric(stats::time(dax)),
                            stats::tsp(dax)[2] + stats::deltat(dax)),
               grid = TRUE),
    dates = list(x = x, times = days, boundary = c(days, days[400] + 1),
                 grid = TRUE),
    posix = list(x = x, times = as.POSIXct("2024-03-31", tz = "Europe/Paris") +
                   3600 * (0:399),
                 boundary = NULL, grid = TRUE),
    uneven = list(x = x, times = uneven, boundary = uneven, grid = FALSE)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    fit <- detect_changes(cs$x, times = cs$times)
    n <- length(cs$x)
    b <- if (is.null(cs$boundary)) c(cs$times, cs$times[n] + 3600) else
      cs$boundary
    expect_identical(fit$boundary_time, b, label = nm)
    expect_identical(fit[["boundary_time"]], b, label = nm)
    expect_identical(fit$bound, b, label = nm)
    expect_identical(fit$time, b[seq_len(n)], label = nm)
    expect_identical(fit$change_times, b[fit$changepoints + 1L], label = nm)
    expect_identical(as.data.frame(fit)$time, b[seq_len(n)], label = nm)
    # Kept: nothing of a grid, the boundary times of other times.
    expect_null(unclass(fit)$time, label = nm)
    expect_identical(is.null(unclass(fit)$boundary_time), cs$grid, label = nm)
  }
  # Read as before by code that lists the elements.
  expect_true(all(c("time", "boundary_time") %in% names(fit)))
  expect_null(fit$no_such_element)
  # A long series: the object is the series and a little more.
  long <- rep(c(0, 3), each = 500, length.out = 1e5) + stats::rnorm(1e5)
  size <- as.numeric(utils::object.size(detect_changes(long)))
  expect_lt(size, 1.3 * as.numeric(utils::object.size(long)))
})

test_that("segmentations and HMM fits share their observation times", {
  # Plain series start at 0 (the default boundary times are 0, ..., n);
  # series with times keep them.
  for (x in list(as.numeric(Nile), Nile)) {
    n <- length(x)
    starts <- if (stats::is.ts(x)) as.numeric(time(x)) else 0:(n - 1)
    seg <- detect_changes(x)
    hmm <- fit_hmm(x, 2, n_starts = 1, seed = 1)
    for (tab in list(augment(seg), as.data.frame(seg), augment(hmm),
                     as.data.frame(hmm))) {
      expect_equal(tab$time, starts)
    }
    expect_identical(hmm$time, seg$time)
  }
})

test_that("fits that need a second look warn, ordinary fits do not", {
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  # Expression; the class of the warning (NA: none); what the message names.
  cases <- list(
    dax_meanvar = list(quote(detect_changes(dax, cost = "meanvar")),
                       "pellandro_warning_variance_floor", "4 of the 15 segments"),
    rounded = list(quote(detect_changes(c(rep(1, 20), 1 + cumsum(rep(0.1, 20)),
                                          rep(5, 20)), cost = "meanvar")),
                   "pellandro_warning_variance_floor", "var_floor"),
    lake_huron = list(quote(detect_changes(LakeHuron)),
                      "pellandro_warning_autocorrelation", "10 change points"),
    # AR(1) noise, 0.6, without changes: the search finds 26.
    ar_noise = list(quote(detect_changes(local({
      set.seed(2)
      stats::filter(stats::rnorm(400), 0.6, "recursive")
    }))),
      "pellandro_warning_autocorrelation", "`sigma2`"),
    dax_longer = list(quote(detect_changes(dax, cost = "meanvar",
                                           min_length = 5)), NA, ""),
    nile = list(quote(detect_changes(Nile)), NA, ""),
    nile_meanvar = list(quote(detect_changes(Nile, cost = "meanvar")), NA, ""),
    regimes = list(quote(detect_changes(regime_series)), NA, ""),
    regimes_meanvar = list(quote(detect_changes(regime_series,
                                                cost = "meanvar")), NA, ""),
    white_short = list(quote(detect_changes(change_series(30, 2, seed = 3))),
                       NA, ""),
    white_long = list(quote(detect_changes(change_series(2000, 6, seed = 4))),
                      NA, ""),
    white_meanvar = list(quote(detect_changes(change_series(600, 3, seed = 5),
                                              cost = "meanvar")), NA, ""),
    # A sigma2 the user chose is theirs; a lone constant segment is no split.
    given_sigma2 = list(quote(detect_changes(LakeHuron, sigma2 = 0.3)), NA, ""),
    constant = list(quote(detect_changes(rep(2, 10), cost = "meanvar")), NA, "")
  )
  set.seed(6)
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    seen <- list()
    fit <- withCallingHandlers(eval(cs[[1L]]), warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
    expect_s3_class(fit, "pellandro_changes")
    if (is.na(cs[[2L]])) {
      expect_identical(length(seen), 0L, label = nm)
      next
    }
    expect_identical(length(seen), 1L, label = nm)
    expect_s3_class(seen[[1L]], c(cs[[2L]], "pellandro_warning"))
    expect_match(conditionMessage(seen[[1L]]), cs[[3L]], fixed = TRUE,
                 label = nm)
  }
})

test_that("the autocorrelation statistic corrects for the fitted means", {
  # White noise about many segment means: the raw lag-1 autocorrelation is
  # about -m / (n - m), the corrected one about 0.
  set.seed(7)
  z <- stats::rnorm(2e4)
  len <- rep(10L, 2000)
  expect_lt(abs(Pellandro:::residual_autocorrelation(z, len)), 0.03)
  # An AR(1) series with one segment: its coefficient.
  a <- as.numeric(stats::filter(stats::rnorm(2e4), 0.5, "recursive"))
  expect_equal(Pellandro:::residual_autocorrelation(a, 2e4L), 0.5, tolerance = 0.05)
  expect_true(is.na(Pellandro:::residual_autocorrelation(rep(1, 20), 20L)))
})

test_that("detect_changes() segments a series with one huge value exactly", {
  skip_if_not_installed("Rmpfr")
  # The value goes into a series of 40 with a shift at 20; the reference is
  # exhaustive partitioning in 2400-bit floating point at the penalty and
  # sigma2 that detect_changes() chose (a square of 1e600 keeps the rest of
  # its segment exact there). Values whose squares overflow must not set
  # the scale by which the series is searched.
  set.seed(1)
  base <- c(rep(0, 20), rep(10, 20)) + stats::rnorm(40)
  times <- cumsum(stats::runif(40, 0.3, 1.7))
  cases <- expand.grid(v = c(1e300, -1e300, 9.96921e36, 1e10),
                       ml = c(2L, 5L), md = c(0, 2.5))
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    label <- sprintf("x[10] = %g, min_length %d, min_duration %g", cs$v,
                     cs$ml, cs$md)
    x <- base
    x[10] <- cs$v
    fit <- withCallingHandlers(
      detect_changes(x, times = if (cs$md > 0) times, min_length = cs$ml,
                     min_duration = cs$md),
      pellandro_warning_range = function(w) invokeRestart("muffleWarning"))
    bt <- if (cs$md > 0) fit$boundary_time else 0:40
    ref <- exhaustive_changes_mpfr(x, bt, penalty = fit$penalty,
                                   min_length = cs$ml, min_duration = cs$md,
                                   sigma2 = fit$sigma2)
    expect_identical(fit$changepoints, ref$changepoints, label = label)
    expect_equal(fit$sigma2, detect_changes(base)$sigma2, tolerance = 0.2,
                 label = label)
  }
  # The segment holding 1e300 with a neighbour costs about 1e600: Inf, with
  # a warning; under "meanvar" its cost is a finite logarithm.
  x <- base
  x[10] <- 1e300
  expect_warning(fit <- detect_changes(x), class = "pellandro_warning_range")
  expect_identical(fit$objective, Inf)
  expect_error(suppressWarnings(changes_path(x)), class = "pellandro_error_value")
  expect_warning(mv <- detect_changes(x, cost = "meanvar"),
                 class = "pellandro_warning_range")
  expect_true(is.finite(mv$objective))
  expect_identical(is.finite(mv$segments$variance),
                   !(mv$segments$start <= 10 & mv$segments$end >= 10))
})
