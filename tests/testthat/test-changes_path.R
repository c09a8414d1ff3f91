# changes_path() and select_changes(): the exact path against exhaustive
# search and changepoint's CROPS, the grid of penalties, the choice of one
# segmentation, and the errors.

test_that("changes_path runs one search per penalty, in increasing order", {
  x <- change_series(300, 5, seed = 12)
  pens <- c(40, 2, 10, 2, 0)
  path <- changes_path(x, pens, cost = "meanvar", min_length = 5)
  expect_identical(path$path$penalty, c(0, 2, 10, 40))
  for (i in seq_along(path$fits)) {
    expect_identical(
      path$changepoints[[i]],
      detect_changes(x, cost = "meanvar", min_length = 5,
                     penalty = path$path$penalty[i])$changepoints)
  }
  expect_true(all(diff(path$path$n_changes) <= 0))
  expect_identical(as.data.frame(path), path$path)
})

test_that("the default range runs from a fraction of BIC to 20 BIC and holds BIC", {
  # BIC is 2 log(n) ("mean") or 3 log(n) ("meanvar"), taken as at least 1
  # for the ends; the lower end is never above BIC itself.
  cases <- list(
    mean = list(x = change_series(300, 5, seed = 12), cost = "mean",
                range = c(1 / 3, 20) * 2 * log(300)),
    meanvar = list(x = change_series(300, 5, seed = 12), cost = "meanvar",
                   range = c(1 / 2, 20) * 3 * log(300)),
    short = list(x = c(1, 3), cost = "mean", range = c(1 / 3, 20) * 2 * log(2)),
    one = list(x = 5, cost = "mean", range = c(0, 20))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    path <- changes_path(cs$x, cost = cs$cost, min_length = 1L + (cs$cost == "meanvar"))
    expect_equal(path$penalty_range, cs$range, label = nm)
    bic <- (if (cs$cost == "mean") 2 else 3) * log(length(cs$x))
    expect_true(path$penalty_range[1] <= bic && bic <= path$penalty_range[2],
                label = nm)
  }
})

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

test_that("a path's costs are those of its segment tables, number for number", {
  # The path computes each segment's cost once and looks it up afterwards;
  # every row must match the segment table of its change points exactly,
  # also far from zero, on rounded data and under constraints.
  set.seed(31)
  steps <- rep(c(0, 1.5, -1, 0.5, 2), each = 240)
  cases <- list(
    offset = list(x = 1e7 + steps + rnorm(1200),
                  args = list(sigma2 = 1, min_length = 1L,
                              penalty_range = c(0.5, 80))),
    meanvar = list(x = -3e4 + steps * 10 + rnorm(1200) * rep(c(1, 4), 600),
                   args = list(cost = "meanvar", penalty_range = c(2, 100))),
    rounded = list(x = round(rnorm(900, 20, 2)), args = list(
      cost = "meanvar", min_length = 4L, penalty_range = c(1, 60))),
    grid = list(x = as.numeric(Nile), args = list(penalties = c(0.3, 2, 9, 40))),
    duration = list(x = as.numeric(LakeHuron), args = list(
      times = cumsum(rexp(98, 0.5)), min_duration = 3, sigma2 = 0.5,
      penalty_range = c(0.1, 30)))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    path <- do.call(changes_path, c(list(cs$x), cs$args))
    setup <- Pellandro:::path_setup(path)
    want <- vapply(path$changepoints, function(cps)
      sum(Pellandro:::segment_table(setup, cps)$cost), numeric(1))
    expect_gt(nrow(path$path), 3L, label = nm)
    expect_identical(path$path$cost, want, label = nm)
    if (path$type == "grid") {
      expect_identical(path$path$objective,
                       want + path$path$penalty * path$path$n_changes,
                       label = nm)
    }
  }
})

test_that("select_changes() picks by number of changes or at the elbow", {
  set.seed(9)
  x <- c(rnorm(50, 0), rnorm(50, 4), rnorm(50, 0), rnorm(50, 4))
  path <- changes_path(x, penalty_range = c(0.1, 500), sigma2 = 1)
  three <- select_changes(path, n_changes = 3)
  expect_s3_class(three, "pellandro_changes")
  expect_identical(three$changepoints, c(50L, 100L, 150L))
  expect_identical(select_changes(path, rule = "elbow")$changepoints,
                   c(50L, 100L, 150L))
  expect_length(select_changes(path, n_changes = 0)$changepoints, 0)
  # n_changes wins over the rule.
  expect_identical(select_changes(path, n_changes = 3, rule = "elbow"), three)
  grid <- changes_path(x, penalties = c(1, 10, 100, 1000), sigma2 = 1)
  expect_identical(select_changes(grid, n_changes = 3)$changepoints,
                   c(50L, 100L, 150L))
  have <- path$path$n_changes
  missing_m <- setdiff(0:max(have), have)[1]
  expect_error(select_changes(path, n_changes = missing_m),
               class = "pellandro_error_value")
  expect_error(select_changes(path, rule = "bic"),
               class = "pellandro_error_value")
  # The elbow depends on the range: on the default range the Nile's elbow
  # is the one change its default penalty finds; from BIC / 20 it lies
  # among the small segments of the path's low end.
  nile <- changes_path(Nile)
  expect_identical(select_changes(nile, rule = "elbow")$changepoints,
                   detect_changes(Nile)$changepoints)
  wide <- changes_path(Nile, penalty_range = c(1 / 20, 20) * 2 * log(100))
  expect_gt(length(select_changes(wide, rule = "elbow")$changepoints), 1L)
})

test_that("select_changes() takes by default the segmentation of detect_changes()", {
  unnamed <- function(fit) {
    fit$call <- NULL
    fit
  }
  cases <- list(
    nile = list(x = Nile, args = list(), m = 1L),
    regime = list(x = regime_series, args = list(), m = 2L),
    meanvar = list(x = regime_series, args = list(cost = "meanvar",
                                                  min_length = 5)),
    mbic = list(x = Nile, args = list(), penalty = "MBIC"),
    number = list(x = regime_series, args = list(), penalty = 12)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    penalty <- if (is.null(cs$penalty)) "BIC" else cs$penalty
    path <- do.call(changes_path, c(list(cs$x), cs$args))
    picked <- expect_silent(select_changes(path, penalty = penalty))
    direct <- do.call(detect_changes, c(list(cs$x, penalty = penalty), cs$args))
    expect_identical(unnamed(picked), unnamed(direct), label = nm)
    if (!is.null(cs$m)) expect_length(picked$changepoints, cs$m)
  }
  # A grid whose neighbouring penalties agree on the segmentation.
  grid <- changes_path(Nile, penalties = c(1, 8, 10, 50))
  expect_identical(unnamed(select_changes(grid)), unnamed(detect_changes(Nile)))
})

test_that("select_changes() outside the path takes the nearest penalty, with a warning", {
  # Nile's BIC penalty is 2 log(100) = 9.21.
  cases <- list(
    below = list(path = changes_path(Nile, penalty_range = c(20, 50)),
                 at = 20),
    above = list(path = changes_path(Nile, penalty_range = c(0.5, 5)),
                 at = 5),
    between = list(path = changes_path(Nile, penalties = c(1, 100)),
                   at = 1)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_warning(fit <- select_changes(cs$path), nm,
                   class = "pellandro_warning_penalty")
    expect_identical(fit$penalty, cs$at, label = nm)
    expect_identical(fit$changepoints,
                     detect_changes(Nile, penalty = cs$at)$changepoints,
                     label = nm)
  }
})

test_that("select_changes() names a segmentation given for a path", {
  expect_error(select_changes(detect_changes(Nile)),
               "`path`.*segmentation.*pellandro_changes.*changes_path\\(\\)",
               class = "pellandro_error_type")
  expect_error(select_changes(list(1, 2)), "`path`",
               class = "pellandro_error_type")
})

test_that("a path gives the range warning of its series once", {
  tiny <- as.numeric(Nile) * 1e-170
  expect_warning(detect_changes(tiny), class = "pellandro_warning_range")
  for (form in list(list(), list(penalties = c(1, 10, 100)))) {
    seen <- list()
    withCallingHandlers(
      do.call(changes_path, c(list(tiny), form)),
      warning = function(w) {
        seen[[length(seen) + 1L]] <<- w
        invokeRestart("muffleWarning")
      })
    expect_length(seen, 1L)
    expect_s3_class(seen[[1L]], "pellandro_warning_range")
  }
})

test_that("changes_path reports bad input with classed errors", {
  expect_snapshot({
    (expect_error(changes_path("a")))
    (expect_error(changes_path(regime_series, penalties = "BIC")))
    (expect_error(changes_path(regime_series, penalties = numeric(0))))
    (expect_error(changes_path(regime_series, penalties = c(1, NA))))
    (expect_error(changes_path(regime_series, penalties = c(1, -2, Inf))))
    (expect_error(changes_path(regime_series, min_length = -3)))
  })
})

test_that("the methods work on a path over the sweep's series", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  x <- sweep_series()
  path <- changes_path(x, penalties = c(1, 5, 20))
  expect_output(expect_identical(print(path), path), "penalties")
  expect_identical(plot(path), path)
  expect_identical(as.data.frame(path), path$path)
})

test_that("a path keeps change points and costs, and makes its fits on demand", {
  dax <- diff(log(EuStockMarkets[, "DAX"]))
  x <- change_series(300, 4, seed = 21)
  days <- as.Date("2020-01-01") + 2 * seq_along(x)
  cases <- list(
    list(x = Nile, args = list()),
    list(x = dax, args = list(cost = "meanvar", min_length = 10)),
    list(x = x, args = list(penalties = c(0.5, 3, 12, 50), times = days,
                            min_duration = 10)),
    list(x = x * 1e200, args = list(penalties = c(2, 30), cost = "meanvar"))
  )
  for (cs in cases) {
    path <- suppressWarnings(do.call(changes_path, c(list(cs$x), cs$args)))
    p <- path$path
    label <- paste(deparse(path$call), collapse = "")
    exact <- path$type == "exact"
    pens <- if (exact) (p$penalty_from + p$penalty_to) / 2 else p$penalty
    fits <- path$fits
    expect_length(fits, nrow(p))
    rows <- unique(c(1L, nrow(p) %/% 2L + 1L, nrow(p)))
    for (i in rows) {
      direct <- suppressWarnings(do.call(
        detect_changes, c(list(cs$x, penalty = pens[i]),
                          cs$args[setdiff(names(cs$args), "penalties")])))
      direct$call <- path$call
      expect_identical(fits[[i]], direct, label = label)
      expect_identical(fits[[i]]$time, direct$time, label = label)
      expect_identical(select_changes(path, n_changes = p$n_changes[i]),
                       direct, label = label)
    }
    expect_identical(nobs(path), length(cs$x))
    expect_identical(glance(path)$n, length(cs$x))
    expect_identical(tidy(path)$changepoints[[1]], path$changepoints[[1]])
  }
  # Far less than a copy of the series per segmentation.
  set.seed(4)
  noise <- stats::rnorm(3000)
  path <- changes_path(noise, penalty_range = c(1 / 20, 20) * 2 * log(3000))
  expect_gt(nrow(path$path), 100L)
  rows <- as.numeric(utils::object.size(path$changepoints) +
                       utils::object.size(path$path))
  expect_lt(as.numeric(utils::object.size(path)),
            rows + 3 * as.numeric(utils::object.size(noise)))
})
