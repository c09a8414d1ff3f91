# Times as R users have them: every accepted input (ts, zoo, xts, Date,
# POSIXct, difftime, yearmon, yearqtr, NA) gives times of its class, and
# refused inputs fail with the class the user passed.

test_that("every accepted input gives times of its class and full lengths", {
  skip_if_not_installed("zoo")
  skip_if_not_installed("xts")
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
    expect_equal(hmm$time[1], cs$first, ignore_attr = "tzone", label = nm)
  }
})

test_that("fit_hmm() takes n observation times or n + 1 boundary times", {
  skip_if_not_installed("zoo")
  # The same times in both forms, of every kind; the boundary form's last
  # entry (the end of the last observation) is not one gap later, and
  # labels nothing in a hidden-Markov fit.
  kinds <- list(numeric = seq(10, by = 2, length.out = 100),
                Date = nile_dates, POSIXct = nile_posix,
                difftime = nile_hours, yearmon = nile_months())
  for (nm in names(kinds)) {
    starts <- kinds[[nm]]
    bounds <- c(starts, starts[100] + 3 * (starts[100] - starts[99]))
    at_starts <- fit_hmm(nile, 2, n_starts = 2, seed = 1, times = starts)
    at_bounds <- fit_hmm(nile, 2, n_starts = 2, seed = 1, times = bounds)
    expect_identical(at_bounds[names(at_bounds) != "call"],
                     at_starts[names(at_starts) != "call"], label = nm)
    expect_equal(at_bounds$time, starts, ignore_attr = "tzone", label = nm)
    expect_time_class(at_bounds$time, nm, nm)
    # The segmentation takes the same two forms of `times`.
    expect_identical(detect_changes(nile, times = bounds)$time,
                     at_bounds$time, label = nm)
  }
  err <- expect_error(fit_hmm(nile, 2, times = seq_len(102)),
                      class = "pellandro_error_length")
  expect_match(conditionMessage(err),
               "of length 100 (observation times) or 101 (boundary times)",
               fixed = TRUE)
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
    list(quote(detect_changes(c(1, NaN, 3))), "missing", "NaN at position 2"),
    list(quote(detect_changes(zoo::zoo(nile, as.character(nile_dates)))), "type",
         "a zoo series indexed by character values"),
    list(quote(fit_hmm(zoo::zoo(nile, factor(nile_dates)), 2)), "type",
         "a zoo series indexed by factor values"),
    list(quote(changes_path(zoo::zoo(nile, nile_dates), times = letters)), "type",
         "a character vector of length 26"),
    list(quote(fit_hmm(zoo::zoo(1:4, c(1, 2, 3, NA)), 2)), "value",
         "a zoo series with NA at position 4 of its index"),
    list(quote(detect_changes(zoo::zoo(1:4, c(1, 2, 3, NA)))), "value",
         "a zoo series with NA at position 4 of its index"),
    list(quote(fit_hmm(zoo::zoo(1:4, c(1, 2, 3, Inf)), 2)), "value",
         "a zoo series with an infinite value at position 4 of its index"),
    list(quote(detect_changes(zoo::zoo(nile, nile_months()),
                              min_duration = as.difftime(2, units = "days"))),
         "type", "a number of years when the times are yearmon values"),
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
  skip_if_not_installed("zoo")
  skip_if_not_installed("xts")
  for (cs in cases) {
    cnd <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(cnd, paste0("pellandro_error_", cs[[2]]))
    expect_match(conditionMessage(cnd), cs[[3]], fixed = TRUE,
                 label = deparse(cs[[1]]))
  }
})

test_that("yearmon and yearqtr times are years, shown in their class", {
  skip_if_not_installed("zoo")
  # The search sees the years: the same fit as on the plain numbers, with a
  # duration counted in years.
  years <- as.numeric(nile_months())
  monthly <- detect_changes(zoo::zoo(nile, nile_months()), min_duration = 0.5)
  plain <- detect_changes(nile, times = years, min_duration = 0.5)
  expect_identical(monthly$changepoints, plain$changepoints)
  expect_identical(as.numeric(monthly$boundary_time), plain$boundary_time)
  expect_identical(format(monthly$change_times), "May 1873")
  expect_identical(format(monthly$segments$end_time[1]), "May 1873")
  hmm <- fit_hmm(zoo::zoo(nile, nile_months()), 2, n_starts = 1)
  expect_identical(hmm$time, nile_months())
  expect_identical(augment(hmm)$time, nile_months())
  # Plots put them on an axis of years.
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (fit in list(monthly, hmm, detect_changes(zoo::zoo(nile, nile_quarters())))) {
    expect_identical(plot(fit), fit)
    expect_true(all(graphics::par("usr")[1:2] > 1860 &
                      graphics::par("usr")[1:2] < 1900))
  }
})
