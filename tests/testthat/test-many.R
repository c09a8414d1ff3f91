# The many-series functions: one design for the three jobs. Rows for failed
# series, warnings kept per series, calls that name the series, and results
# that do not depend on the future plan.

dax_family <- function() {
  x <- diff(log(EuStockMarkets))
  stats::setNames(lapply(seq_len(ncol(x)), function(j) x[, j]), colnames(x))
}

test_that("results match the single-series fits, failures keep their rows", {
  series <- list(nile = Nile, regimes = regime_series, short = c(1, 2),
                 broken = c(1, NA, 3))
  many <- detect_changes_many(series, cost = "meanvar", min_length = 5,
                              use_future = FALSE)
  est <- many$estimates
  expect_s3_class(many, c("pellandro_changes_many", "pellandro_many"))
  expect_identical(est$series, names(series))
  expect_identical(est$ok, c(TRUE, TRUE, FALSE, FALSE))
  expect_identical(est$changepoints[1:2], c("28", "120, 200"))
  one <- detect_changes(Nile, cost = "meanvar", min_length = 5)
  expect_identical(many$fits$nile$changepoints, one$changepoints)
  expect_equal(est$BIC[1L], BIC(one))
  expect_match(est$error[3L], "`min_length` (5) exceeds", fixed = TRUE)
  expect_match(est$error[4L], "detect_changes(): `x` must be free of NA",
               fixed = TRUE)
  expect_s3_class(many$fits$broken, "pellandro_error_missing")
  expect_identical(as.data.frame(many), est)
  expect_output(print(many), "Change points of 4 series \\(2 failed")
  # The call names the series instead of holding its data.
  expect_identical(many$fits$nile$call,
                   quote(detect_changes(series_list[["nile"]],
                                        cost = "meanvar", min_length = 5)))
  expect_identical(
    detect_changes_many(unname(series[1:2]), use_future = FALSE)$estimates$series,
    c("1", "2"))
})

test_that("fit_intervals_many keeps failed series as rows", {
  s <- interval_settings$slow
  # `flat` is fitted exactly (a boundary fit, sig2 at its floor); `gone`
  # cannot be fitted with kappa_p fixed where the variances overflow.
  series <- list(a = simulate_setting(s, 300, 1), broken = c(1, NA, 2),
                 b = simulate_setting(s, 300, 2), flat = c(1e200, 1e200, 1e200))
  many <- function(x, ...) {
    suppressWarnings(fit_intervals_many(x, ..., use_future = FALSE))
  }
  plain <- many(series)
  est <- plain$estimates
  expect_s3_class(plain, c("pellandro_intervals_many", "pellandro_interval_fits",
                           "pellandro_many"), exact = TRUE)
  expect_identical(est$series, names(series))
  # The shared columns of every many-series table: `n` is the length of each
  # series, failed or not.
  expect_identical(names(est)[1:3], c("series", "ok", "n"))
  expect_identical(est$n, c(300L, 3L, 300L, 3L))
  expect_identical(est$ok, c(TRUE, FALSE, TRUE, TRUE))
  expect_match(est$error[2L], "fit_intervals(): `x` must be free of NA",
               fixed = TRUE)
  expect_true(all(is.na(est$error[-2L])))
  # The boundary column: what is at the edge, "" for an interior fit.
  expect_identical(est$boundary[c(2L, 3L)], c(NA, ""))
  expect_match(est$boundary[4L], "sig2 at the floor", fixed = TRUE)
  expect_equal(est$kappa_p[1L],
               coef(suppressWarnings(fit_intervals(series$a)))[["kappa_p"]])
  expect_s3_class(plain$fits$broken, "pellandro_error_missing")
  expect_output(print(plain), "4 series \\(1 failed\\).*sig2 at the floor")
  expect_identical(many(unname(series))$estimates$series,
                   c("1", "2", "3", "4"))
  # Arguments reach every fit.
  fixed <- many(series[c("a", "b")], fixed = c(var_ratio = 1))
  expect_identical(fixed$estimates$var_ratio, c(1, 1))
  gone <- many(series[c("a", "b")], fixed = c(kappa_p = 1e308))
  expect_identical(gone$estimates$ok, c(FALSE, FALSE))
  expect_match(gone$estimates$error, "cannot be fitted")

  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  expect_identical(suppressWarnings(fit_intervals_many(series))$estimates, est)
  future::plan(future::multisession, workers = 2)
  expect_identical(suppressWarnings(fit_intervals_many(series))$estimates, est)
})

test_that("fit_hmm_many() seeds each series and collects their warnings", {
  l <- dax_family()
  expect_warning(
    a <- fit_hmm_many(l, n_states = 3, seed = 1, use_future = FALSE),
    class = "pellandro_warning_many")
  est <- a$estimates
  expect_identical(est$series, names(l))
  expect_true(all(est$ok))
  # Each fit is the single fit with its recorded seed, and says so in its call.
  for (i in c(1L, 4L)) {
    single <- suppressWarnings(fit_hmm(l[[i]], 3, seed = est$seed[i]))
    expect_equal(a$fits[[i]]$loglik, single$loglik)
    expect_equal(est[i, c("mean_state1", "mean_state2", "mean_state3")],
                 as.data.frame(as.list(stats::setNames(
                   single$mean, paste0("mean_", names(single$mean)))),
                   row.names = i))
    expect_identical(a$fits[[i]]$call[["seed"]], est$seed[i])
  }
  # The zero returns of DAX, SMI and CAC make a state collapse: a warning
  # per such series in the table, one warning for the call.
  expect_identical(!is.na(est$warning), c(TRUE, TRUE, TRUE, FALSE))
  expect_match(est$warning[1L], "the value 0 occurs 73 times", fixed = TRUE)
  # The caller's random numbers are untouched with a seed, and advance
  # (reproducibly) without one.
  set.seed(9)
  before <- .Random.seed
  suppressWarnings(fit_hmm_many(l[1:2], n_states = 2, seed = 4, use_future = FALSE))
  expect_identical(.Random.seed, before)
  set.seed(9)
  b1 <- suppressWarnings(fit_hmm_many(l[1:2], n_states = 2, use_future = FALSE))
  set.seed(9)
  b2 <- suppressWarnings(fit_hmm_many(l[1:2], n_states = 2, use_future = FALSE))
  expect_identical(b1$estimates, b2$estimates)
  expect_error(fit_hmm_many(l, n_states = 2, seed = "a"),
               class = "pellandro_error_type")
  expect_error(fit_hmm_many(l[[1]], n_states = 2), class = "pellandro_error_type")
})

test_that("the three jobs give the same results on one worker and on two", {
  skip_if_not_installed("future")
  skip_if_not_installed("zoo")
  rr <- interval_series
  # Series of each kind a fit keeps a copy of: a ts, plain numbers, a zoo
  # series on irregular dates, a failure.
  days <- as.Date("2001-01-01") + cumsum(rep(c(1, 3), 60))
  walk <- 50 + cumsum(c(rep(0.1, 60), rep(-0.2, 60))) +
    stats::qnorm(seq(0.01, 0.99, length.out = 120))
  changes_series <- list(Nile, regime_series, c(1, NA),
                         zoo::zoo(walk, days))
  jobs <- list(
    changes = function(...) detect_changes_many(
      changes_series, cost = "meanvar", min_length = 3, ...),
    hmm = function(...) suppressWarnings(fit_hmm_many(
      c(dax_family()[2:4], list(bad = "x", nile = Nile)), n_states = 2,
      n_starts = 3, seed = 7, ...)),
    intervals = function(...) fit_intervals_many(
      list(a = rr[1:300], b = rr[301:700]), n_starts = 2, ...)
  )
  strip <- function(res) {
    res$call <- NULL
    res
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  # Without future, the fits made in this process: the reference.
  ref <- lapply(jobs, function(f) strip(f(use_future = FALSE)))
  expect_identical(ref$hmm$estimates$ok, c(TRUE, TRUE, TRUE, FALSE, TRUE))
  # The workers send the fits back without the copies of the series, and
  # the caller makes them again from the list: fits and tables are the same
  # under every plan, the cluster of two local workers too.
  plans <- list(
    sequential = function() future::plan(future::sequential),
    multisession = function() future::plan(future::multisession, workers = 2),
    cluster = function() future::plan(future::cluster, workers = 2))
  for (pl in names(plans)) {
    plans[[pl]]()
    for (nm in names(jobs)) {
      got <- strip(jobs[[nm]]())
      label <- paste(pl, nm)
      expect_identical(got$estimates, ref[[nm]]$estimates, label = label)
      expect_identical(got$fits, ref[[nm]]$fits, label = label)
    }
  }
  # What a worker sends back holds no copy of a series that the caller can
  # make again (the zoo series' irregular boundary times stay).
  sizes <- vapply(seq_along(changes_series), function(i) {
    o <- list(fit = ref$changes$fits[[i]])
    back <- Pellandro:::without_series(o, changes_series[[i]])
    expect_identical(Pellandro:::with_series(back, changes_series[[i]]), o)
    c(kept = length(back$restore),
      saved = length(serialize(o$fit, NULL)) -
        length(serialize(back$fit, NULL)))
  }, numeric(2))
  expect_identical(sizes["kept", ], c(1, 1, 0, 1))
  expect_gte(min(sizes["saved", -3] / (8 * lengths(changes_series[-3]))), 1)
})

test_that("detect_changes_many() and fit_hmm_many() survive the argument sweep", {
  # Every argument but the list goes to each fit: a bad value fails the
  # series, which the table reports; bad values of the list or of the
  # functions' own arguments are classed errors.
  many_ok <- function(x, args) {
    est <- x$estimates
    m <- length(args$series_list)
    inherits(x, "pellandro_many") &&
      identical(names(x), c("fits", "estimates", "call")) &&
      length(x$fits) == m && is.data.frame(est) && nrow(est) == m &&
      is.logical(est$ok) && !anyNA(est$ok) &&
      identical(is.na(est$error), est$ok) && all(nzchar(est$error[!est$ok])) &&
      all(c("series", "ok", "n", "warning", "error") %in% names(est))
  }
  series <- list(a = as.numeric(Nile), b = regime_series[1:60])
  res <- sweep_arguments(
    detect_changes_many,
    list(series_list = series, cost = "mean", min_length = 2L,
         use_future = FALSE),
    many_ok, classed = TRUE, large = 1e3)
  expect_identical(res$bad, character())
  expect_gt(res$results, 0L)
  res <- sweep_arguments(
    fit_hmm_many,
    list(series_list = series, n_states = 2L, max_iter = 30L, seed = 1,
         use_future = FALSE),
    many_ok, classed = TRUE, large = 1e3)
  expect_identical(res$bad, character())
  expect_identical(res$calls, 5L * n_sweep_values)
  expect_gt(res$results, 0L)
})

test_that("tidy() and glance() bind the series into one data frame", {
  m <- detect_changes_many(list(nile = Nile, r = regime_series, bad = c(1, NA)),
                           use_future = FALSE)
  g <- glance(m)
  expect_identical(g$series, c("nile", "r", "bad"))
  expect_identical(g$ok, c(TRUE, TRUE, FALSE))
  expect_equal(g[1L, names(glance(m$fits$nile))],
               glance(m$fits$nile), ignore_attr = TRUE)
  expect_true(all(is.na(g[3L, setdiff(names(g), c("series", "ok", "error",
                                                  "warning"))])))
  expect_match(g$error[3L], "free of NA")
  t <- tidy(m)
  expect_identical(t$series, rep(c("nile", "r"), c(2L, 3L)))
  expect_equal(t[t$series == "r", -1L], tidy(m$fits$r), ignore_attr = TRUE)
  h <- fit_hmm_many(list(a = regime_series, bad = "x"), n_states = 2, seed = 1,
                    use_future = FALSE)
  expect_identical(nrow(tidy(h)), 2L)
  expect_identical(glance(h)$ok, c(TRUE, FALSE))
  # Nothing fitted: the shared columns only.
  none <- glance(fit_hmm_many(list(bad = "x"), n_states = 2, use_future = FALSE))
  expect_identical(names(none), c("series", "ok", "warning", "error"))
  expect_identical(nrow(tidy(fit_hmm_many(list(bad = "x"), n_states = 2,
                                          use_future = FALSE))), 0L)
})

test_that("fit_intervals_many() prints its table", {
  rr <- sweep_rr()
  many <- suppressWarnings(
    fit_intervals_many(list(a = rr, broken = c(1, NA)), n_starts = 1,
                       use_future = FALSE),
    classes = "pellandro_warning_many")
  expect_output(expect_identical(print(many), many), "2 series \\(1 failed\\)")
})

test_that("every row, fit and tidy row names one series, whatever the names", {
  s <- list(Nile, regime_series, as.numeric(Nile)[1:60])
  cases <- list(
    list(names = c("a", "a", "b"), ids = c("a", "a.1", "b"),
         refs = list(1L, 2L, "b"), warns = "repeat \"a\""),
    list(names = c("2", NA, "x"), ids = c("2", "2.1", "x"),
         refs = list("2", 2L, "x"), warns = "missing or empty at 2"),
    list(names = c("", "1", "1"), ids = c("1.2", "1", "1.1"),
         refs = list(1L, 2L, 3L), warns = "repeat \"1\" and are missing"),
    list(names = NULL, ids = c("1", "2", "3"), refs = list(1L, 2L, 3L),
         warns = NULL))
  singles <- lapply(s, detect_changes)
  for (case in cases) {
    l <- stats::setNames(s, case$names)
    run <- function() detect_changes_many(l, use_future = FALSE)
    if (is.null(case$warns)) {
      expect_no_warning(m <- run())
    } else {
      w <- expect_warning(m <- run(), class = "pellandro_warning_names")
      expect_match(conditionMessage(w), case$warns, fixed = TRUE)
    }
    lab <- paste(case$names, collapse = ",")
    expect_identical(m$estimates$series, case$ids, label = lab)
    expect_identical(names(m$fits), case$ids, label = lab)
    expect_identical(m$estimates$objective,
                     vapply(singles, `[[`, numeric(1), "objective"))
    expect_identical(glance(m)$series, case$ids)
    expect_equal(glance(m)$logLik, vapply(singles, function(f)
      as.numeric(logLik(f)), numeric(1)))
    t <- tidy(m)
    for (i in seq_along(s)) {
      expect_equal(t[t$series == case$ids[i], -1L], tidy(singles[[i]]),
                   ignore_attr = TRUE, label = paste(lab, i))
      expect_identical(m$fits[[case$ids[i]]]$changepoints,
                       singles[[i]]$changepoints)
      # The call finds its own series in the list.
      expect_identical(m$fits[[i]]$call[[2L]],
                       call("[[", quote(series_list), case$refs[[i]]))
      expect_identical(eval(m$fits[[i]]$call[[2L]], list(series_list = l)),
                       l[[i]])
    }
  }
  # The same for the other jobs, where a repeated name hid a fit.
  l <- list(a = regime_series, a = rev(regime_series))
  h <- suppressWarnings(fit_hmm_many(l, n_states = 2, seed = 1,
                                     use_future = FALSE),
                        classes = "pellandro_warning_names")
  expect_identical(glance(h)$series, c("a", "a.1"))
  expect_identical(glance(h)$logLik,
                   vapply(h$fits, function(f) f$loglik, numeric(1),
                          USE.NAMES = FALSE))
  expect_false(identical(h$fits[[1L]]$loglik, h$fits[[2L]]$loglik))
  expect_identical(tidy(h)$estimate[tidy(h)$series == "a.1"],
                   tidy(h$fits[[2L]])$estimate)
  rr <- interval_series
  fi <- suppressWarnings(fit_intervals_many(list(x = rr[1:300], x = rr[301:700]),
                                            n_starts = 1, use_future = FALSE))
  expect_identical(glance(fi)$series, c("x", "x.1"))
  expect_identical(glance(fi)$logLik, fi$estimates$loglik)
  expect_identical(tidy(fi)$estimate[tidy(fi)$series == "x.1"],
                   tidy(fi$fits[[2L]])$estimate)
  expect_identical(coef(fi)["x.1", ], fi$fits[[2L]]$coefficients)
  expect_false(identical(fi$estimates$loglik[1L], fi$estimates$loglik[2L]))
})

test_that("a worker that dies takes only its own series with it", {
  skip_on_cran()
  skip_on_os("windows")
  skip_if_not_installed("future")
  skip_if_not_installed("parallelly")
  # A series whose class makes the worker that checks it kill itself: the
  # workers learn the method at start-up, the main process never does.
  kill_on_check <- quote(registerS3method(
    "is.numeric", "pellandro_test_killer",
    function(x) tools::pskill(Sys.getpid(), tools::SIGKILL),
    envir = baseenv()))
  series <- stats::setNames(lapply(1:12, function(i)
    as.numeric(regime_series)[seq_len(100L + 10L * i)]), letters[1:12])
  killer <- series
  killer$e <- structure(killer$e, class = "pellandro_test_killer")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  jobs <- list(
    changes = function(l) detect_changes_many(l, cost = "meanvar",
                                              min_length = 5),
    hmm = function(l) suppressWarnings(
      fit_hmm_many(l, n_states = 2, n_starts = 2, seed = 3),
      classes = "pellandro_warning_many"))
  # The reference: the same list with a plain series in place of the
  # killer, so that the same seeds are drawn.
  seq_res <- lapply(jobs, function(f) f(series))
  future::plan(future::multisession, workers = 2,
               rscript_startup = kill_on_check)
  for (nm in names(jobs)) {
    w <- expect_warning(par <- jobs[[nm]](killer),
                        class = "pellandro_warning_worker")
    expect_identical(w$series, "e", label = nm)
    expect_match(conditionMessage(w), "\"e\" killed its worker", fixed = TRUE)
    est <- par$estimates
    expect_identical(est$series, names(series))
    expect_identical(est$ok, names(series) != "e", label = nm)
    expect_s3_class(par$fits$e, "pellandro_error_worker")
    expect_match(est$error[5L], "worker fitting series \"e\" died",
                 fixed = TRUE)
    expect_identical(est[-5L, ], seq_res[[nm]]$estimates[-5L, ], label = nm)
    expect_identical(par$fits[-5L], seq_res[[nm]]$fits[-5L], label = nm)
  }
})
