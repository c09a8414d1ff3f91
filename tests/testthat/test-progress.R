# Progress through progressr: every long fit signals progress, the steps add
# up to the announced total, and nothing is signalled when progress is off.

# The progression conditions of `expr`: their types, amounts and messages.
progressions <- function(expr) {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  seen <- list()
  withCallingHandlers(expr, progression = function(p) {
    seen[[length(seen) + 1L]] <<- list(type = p$type, amount = p$amount,
                                       steps = p$steps,
                                       message = paste(p$message, collapse = ""))
  })
  seen
}

ticks_of <- function(seen) {
  upd <- Filter(function(s) identical(s$type, "update"), seen)
  list(steps = seen[[1L]]$steps,
       total = sum(vapply(upd, function(s) s$amount, numeric(1))),
       messages = vapply(upd, function(s) s$message, character(1)))
}

test_that("each fit reports steps that add up to its total", {
  x <- diff(log(EuStockMarkets[, "DAX"]))
  rr <- interval_series[1:300]
  cases <- list(
    hmm = list(quote(fit_hmm(regime_series, 3, n_starts = 3, seed = 1)),
               steps = 3 * 500, pattern = "EM start 3 of 3"),
    hmm_max_iter = list(quote(suppressWarnings(
      fit_hmm(x, 4, n_starts = 2, max_iter = 15, seed = 2))),
      steps = 2 * 15, pattern = "EM start 2 of 2 done after 15 iterations"),
    intervals = list(quote(fit_intervals(rr, n_starts = 2)),
                     steps = 2, pattern = "interval fit: start 2 of 2 done"),
    path = list(quote(changes_path(Nile, penalties = c(1, 10, 100))),
                steps = 3, pattern = "penalty 100: 0 change points"),
    changes_many = list(quote(detect_changes_many(list(Nile, regime_series))),
                        steps = 2, pattern = "detect_changes: series 2"),
    hmm_many = list(quote(fit_hmm_many(list(a = regime_series, b = x[1:400]),
                                       n_states = 2, seed = 3, use_future = FALSE)),
                    steps = 2, pattern = "fit_hmm: series b"),
    intervals_many = list(quote(suppressWarnings(
      fit_intervals_many(list(rr, rr[1:100]), n_starts = 1),
      classes = "pellandro_warning_many")),
                          steps = 2, pattern = "fit_intervals: series 2")
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    t <- ticks_of(progressions(eval(cs[[1L]])))
    expect_equal(t$steps, cs$steps, label = nm)
    expect_equal(t$total, cs$steps, label = nm)
    expect_true(any(grepl(cs$pattern, t$messages, fixed = TRUE)), label = nm)
  }
})

test_that("a single slow start shows life between its iterations", {
  # One start on 60,000 points: the iterations take long enough that the
  # throttle lets several updates through before the start ends.
  set.seed(11)
  x <- c(rnorm(20000), rnorm(20000, 1), rnorm(20000, 0.5, 2))
  t <- ticks_of(progressions(suppressWarnings(
    fit_hmm(x, 4, n_starts = 1, max_iter = 25))))
  mid <- grep("iteration", t$messages, value = TRUE)
  expect_gte(length(mid), 2L)
  expect_equal(t$total, 25)
})

test_that("the fits inside the many-series functions stay quiet", {
  seen <- progressions(fit_hmm_many(list(regime_series, regime_series), n_states = 2,
                                    seed = 1, use_future = FALSE))
  msgs <- vapply(seen, function(s) s$message, character(1))
  expect_false(any(grepl("EM start", msgs)))
  expect_equal(seen[[1L]]$steps, 2)
  # Off altogether: no progression at all.
  old <- options(pellandro.progress = FALSE)
  on.exit(options(old))
  expect_length(progressions(fit_hmm(regime_series, 2, seed = 1)), 0L)
})

test_that("long work says once per session how to see its progress", {
  state <- Pellandro:::progress_hint_state
  old_given <- state$given
  on.exit(state$given <- old_given, add = TRUE)
  hint <- "progressr::with_progress()"
  run <- function(expr) {
    state$given <- FALSE
    seen <- character()
    withCallingHandlers(expr, message = function(m) {
      seen[[length(seen) + 1L]] <<- conditionMessage(m)
      invokeRestart("muffleMessage")
    })
    sum(grepl(hint, seen, fixed = TRUE))
  }
  fit <- quote(fit_hmm(regime_series, 2, n_starts = 2, seed = 1))
  # Options; whether to wrap the call in with_progress(); the hints seen.
  # An `after` of -1 s counts every job as long, however quickly it ends
  # (the timer counts whole milliseconds).
  cases <- list(
    long = list(list(pellandro.interactive = TRUE,
                     pellandro.progress_hint_after = -1), FALSE, 1L),
    not_interactive = list(list(pellandro.interactive = FALSE,
                                pellandro.progress_hint_after = -1), FALSE, 0L),
    short = list(list(pellandro.interactive = TRUE,
                      pellandro.progress_hint_after = 1e6), FALSE, 0L),
    turned_off = list(list(pellandro.interactive = TRUE,
                           pellandro.progress_hint_after = -1,
                           pellandro.progress_hint = FALSE), FALSE, 0L),
    shown = list(list(pellandro.interactive = TRUE,
                      pellandro.progress_hint_after = -1), TRUE, 0L)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    old <- options(cs[[1L]])
    n <- if (cs[[2L]]) {
      run(progressr::with_progress(eval(fit),
                                   handlers = progressr::handler_void()))
    } else {
      run(eval(fit))
    }
    options(old)
    expect_identical(n, cs[[3L]], label = nm)
  }
  # Every job gets it, the many-series ones too, and only once a session.
  old <- options(pellandro.interactive = TRUE, pellandro.progress_hint_after = -1)
  on.exit(options(old), add = TRUE)
  jobs <- list(
    intervals = quote(fit_intervals(interval_series[1:200], n_starts = 1)),
    path = quote(changes_path(Nile, penalties = c(1, 10))),
    many = quote(detect_changes_many(list(Nile, regime_series),
                                     use_future = FALSE))
  )
  for (nm in names(jobs)) expect_identical(run(eval(jobs[[nm]])), 1L, label = nm)
  expect_identical(run({eval(fit); eval(jobs$path)}), 1L)
})
