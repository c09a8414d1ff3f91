# The change-point search against exhaustive optimal partitioning, its edge
# cases, reads beyond boundary_time, a peer package and user interrupts.

pelt <- function(series, boundary_time = seq(0, length(series)),
                 min_duration = 0, min_length = 1L, penalty = 1,
                 meanvar = 0L, sigma2 = 1, var_floor = 0) {
  Pellandro:::pelt_call(series, boundary_time, min_duration, min_length,
                        penalty, meanvar, sigma2, var_floor)
}

test_that("the search finds the same change points as exhaustive partitioning", {
  set.seed(20)
  cases <- list(
    # Pruning a start before the end that beats it can itself start a
    # segment loses the optimum here (a change at 2).
    "a start beaten by an end not yet admitted stays a candidate" = list(
      x = c(3, 4, 4, 6, 2), bt = 0:5, md = 0, ml = 2L, pen = 1, mv = 0L,
      s2 = 1, vf = 0),
    "equal totals go to the smallest start" = list(
      x = c(0, 0, 6, 0, 0), bt = 0:5, md = 0, ml = 2L, pen = 1, mv = 0L,
      s2 = 1, vf = 0)
  )
  for (i in 1:240) {
    n <- sample(5:45, 1)
    mv <- (i %% 2L) * 1L
    constrained <- i %% 3L != 0L
    gaps <- if (i %% 4L < 2L) stats::runif(n, 0.2, 1.8) else rep(1, n)
    cases[[sprintf("random %d (n = %d, %s, %s)", i, n,
                   if (mv) "meanvar" else "mean",
                   if (constrained) "constrained" else "free")]] <- list(
      x = shifted_series(n, sample(0:4, 1), mv == 1L),
      bt = c(0, cumsum(gaps)),
      md = if (constrained) sample(c(0, 1.3, 2.7, 4.1), 1) else 0,
      ml = if (constrained) sample(c(1L, 2L, 3L, 5L), 1) else 1L,
      pen = stats::runif(1, 0.5, 8), mv = mv, s2 = stats::runif(1, 0.5, 2),
      vf = if (mv) 1e-6 else 0
    )
  }
  # Small integer series: exact ties, zero-RSS segments, and under a floor
  # <= 0 segments costing -Inf whose ends can never start a segment.
  for (i in 1:60) {
    n <- sample(4:25, 1)
    cases[[sprintf("integers %d (n = %d)", i, n)]] <- list(
      x = sample(c(1, 2, 4), n, replace = TRUE), bt = 0:n, md = 0,
      ml = sample(1:3, 1), pen = stats::runif(1, 0.5, 5), mv = i %% 2L,
      s2 = 1, vf = sample(c(0, -1, 0.5), 1)
    )
  }
  n_changed <- 0L
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    want <- exhaustive_changes(cs$x, cs$bt, if (cs$mv) "meanvar" else "mean",
                               cs$pen, cs$ml, cs$md, cs$s2,
                               cs$vf)$changepoints
    n_changed <- n_changed + (length(want) > 0L)
    expect_identical(pelt(cs$x, cs$bt, cs$md, cs$ml, cs$pen, cs$mv, cs$s2,
                          cs$vf), want, label = nm)
  }
  # The table exercises segmentations, not just single segments.
  expect_gt(n_changed, length(cases) / 2)
})

test_that("edge cases give the documented change points", {
  step <- c(rep(0, 5), rep(10, 5))
  cases <- list(
    "no observations" = list(args = list(numeric(0), numeric(0), NaN, 5L,
                                         NaN, 1L, 0, 0), want = integer(0)),
    "shorter than min_length" = list(args = list(step[1:4], 0:4,
                                                 min_length = 5L),
                                     want = integer(0)),
    "span below min_duration" = list(args = list(step, seq(0, 1, 0.1),
                                                 min_duration = 1.5),
                                     want = integer(0)),
    "shorter than twice min_length" = list(args = list(step, min_length = 6L),
                                           want = integer(0)),
    "constant series, mean cost" = list(args = list(rep(2, 50)),
                                        want = integer(0)),
    "constant series, meanvar cost" = list(args = list(rep(2, 50),
                                                       meanvar = 1L,
                                                       var_floor = 0.1),
                                           want = integer(0)),
    "NaN observation" = list(args = list(replace(step, 3, NaN)),
                             want = integer(0)),
    "infinite observation" = list(args = list(replace(step, 8, -Inf)),
                                  want = integer(0)),
    "infinite penalty" = list(args = list(step, penalty = Inf),
                              want = integer(0)),
    "negative infinite penalty" = list(args = list(step, penalty = -Inf),
                                       want = integer(0)),
    "NaN penalty" = list(args = list(step, penalty = NaN), want = integer(0)),
    "sigma2 = 0" = list(args = list(step, sigma2 = 0), want = integer(0)),
    "zero-RSS segment under a floor of 0 costs -Inf" = list(
      args = list(rep(1, 6), meanvar = 1L, var_floor = 0), want = integer(0)),
    # Positions from the NaN time on are never admitted: the change at 5
    # cannot be found, and the best start left is 2.
    "NaN in boundary_time" = list(args = list(step, c(0:2, NaN, 4:10)),
                                  want = 2L),
    "entries of boundary_time beyond n are not read" = list(
      args = list(step, c(0:10, NaN, -5)), want = 5L),
    # A floor that binds makes the meanvar cost not superadditive; pruning
    # then keeps the search from the optimum (no change).
    "binding variance floor" = list(args = list(c(1, 1, 1, 4, 1),
                                                meanvar = 1L, var_floor = 1),
                                    want = c(3L, 4L))
  )
  for (nm in names(cases)) {
    expect_identical(do.call(pelt, cases[[nm]]$args), cases[[nm]]$want,
                     label = nm)
  }

  set.seed(5)
  x <- shifted_series(60, 4)
  for (ml in list(0L, -3L, NA_integer_, 0.5)) {
    expect_identical(pelt(x, min_length = ml, penalty = 0.5),
                     pelt(x, min_length = 1L, penalty = 0.5),
                     label = paste("min_length", ml))
  }
  expect_true(any(diff(c(0L, pelt(x, penalty = 0.5), 60L)) == 1L))
})

test_that("reads beyond a short boundary_time warn and count as NaN", {
  collect <- function(expr) {
    msgs <- character(0)
    value <- withCallingHandlers(expr, warning = function(w) {
      msgs <<- c(msgs, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    list(value = value, messages = msgs)
  }
  oob <- "subscript out of bounds (index %d >= vector size %d)"
  set.seed(8)
  x <- shifted_series(12, 2)
  got <- collect(pelt(x, 0:7, penalty = 0.3))
  expect_identical(got$value, pelt(x, c(0:7, rep(NaN, 5)), penalty = 0.3))
  # One warning per read: the end time at every end from 8 to 12.
  expect_identical(got$messages, sprintf(oob, 8:12, 8L))
  # With no times at all both reads of each examination warn, end first.
  got <- collect(pelt(c(1, 2), numeric(0)))
  expect_identical(got$value, integer(0))
  expect_identical(got$messages, sprintf(oob, c(1L, 0L, 2L, 0L), 0L))

  # A warning turned into an error, or a handler that leaves through it,
  # ends the call cleanly; the next call works.
  op <- options(warn = 2)
  on.exit(options(op))
  expect_error(pelt(x, 0:7), "subscript out of bounds")
  options(op)
  left <- tryCatch(pelt(x, 0:7), warning = function(w) "left")
  expect_identical(left, "left")
  expect_identical(pelt(x, penalty = 0.3),
                   pelt(x, c(0:12, 99), penalty = 0.3))
})

test_that("the change-in-mean search stays exact over long segments", {
  # Few changes in long series: here the change-in-mean search keeps few
  # starts, so any start dropped too early would show. Times integer,
  # irregular and tied; with and without both constraints.
  set.seed(41)
  cases <- list()
  for (i in 1:12) {
    n <- sample(150:320, 1)
    gaps <- switch(i %% 3L + 1L, rep(1, n), stats::runif(n, 0.2, 1.8),
                   sample(c(0, 0.5, 1.5), n, replace = TRUE))
    x <- switch(i %% 4L + 1L,
      shifted_series(n, sample(0:2, 1)),
      # constant stretches with exact ties
      rep(c(2, 5, 2), c(n %/% 3, n %/% 3, n - 2 * (n %/% 3))),
      round(shifted_series(n, 1) * 2) / 2,
      # one large value in an otherwise quiet series
      replace(stats::rnorm(n), sample.int(n, 1), 40))
    cases[[sprintf("long %d (n = %d)", i, n)]] <- list(
      x = x, bt = c(0, cumsum(gaps)),
      md = if (i %% 2L) 0 else 3.5, ml = if (i %% 3L) 1L else 4L,
      pen = stats::runif(1, 1, 12), s2 = stats::runif(1, 0.5, 2))
  }
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    want <- exhaustive_changes(cs$x, cs$bt, "mean", cs$pen, cs$ml, cs$md,
                               cs$s2, 0)$changepoints
    expect_identical(pelt(cs$x, cs$bt, cs$md, cs$ml, cs$pen, 0L, cs$s2),
                     want, label = nm)
  }
})


test_that("the change-in-mean search holds starts over long admission windows", {
  # Long series whose constraints keep tens of thousands of positions
  # between the oldest not yet admitted and the current end, and allow at
  # most two segments: the reference tries every admissible single change.
  set.seed(43)
  one_change <- function(x, bt, ml, md, pen, s2) {
    n <- length(x)
    y <- x - mean(x)
    s1 <- c(0, cumsum(y))
    q1 <- c(0, cumsum(y^2))
    cost <- function(a, b) (q1[b + 1] - q1[a + 1] - (s1[b + 1] - s1[a + 1])^2 /
                              (b - a)) / s2
    at <- seq_len(n - 1L)
    at <- at[at >= ml & n - at >= ml & bt[at + 1] - bt[1] >= md &
               bt[n + 1] - bt[at + 1] >= md]
    totals <- cost(0, at) + cost(at, n) + pen
    if (length(at) && min(totals) < cost(0, n)) at[which.min(totals)] else
      integer(0)
  }
  n <- 140000L
  cases <- list(
    "min_length, integer times" = list(ml = 50000L, md = 0, gaps = rep(1, n)),
    "min_duration, irregular times" = list(ml = 1L, md = 50000,
                                           gaps = stats::runif(n, 0.2, 1.8)),
    "both, tied times" = list(ml = 20000L, md = 55000,
                              gaps = sample(c(0, 1, 2), n, TRUE))
  )
  n_changed <- 0L
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    bt <- c(0, cumsum(cs$gaps))
    for (jump in c(0, 0.05)) {
      at <- sample(60000:80000, 1)
      x <- 1e4 + stats::rnorm(n) + jump * (seq_len(n) > at)
      want <- one_change(x, bt, cs$ml, cs$md, 2 * log(n), 1)
      n_changed <- n_changed + (length(want) > 0L)
      expect_identical(pelt(x, bt, cs$md, cs$ml, 2 * log(n), 0L, 1), want,
                       label = sprintf("%s, jump %g", nm, jump))
    }
  }
  expect_gt(n_changed, 1)
})

test_that("the mean-and-variance search stays exact where its dual pruning drops starts", {
  # Series long enough for the dual pruning to drop most candidates, in
  # their own units: real ones (the Nile flow, Lake Huron's level in feet,
  # both far from zero), and simulated rare changes at an offset of 1e6 and
  # at a scale of 1e-5, with near-equal pairs (segments at the floor) and
  # under both constraints on irregular and tied times.
  set.seed(25)
  rare <- function(n, offset, scale) {
    mu <- rep(stats::rnorm(3, sd = 2), c(n %/% 2, n %/% 4, n - n %/% 2 - n %/% 4))
    sd <- rep(exp(stats::rnorm(3, sd = 0.5)), c(n %/% 2, n %/% 4, n - n %/% 2 - n %/% 4))
    offset + scale * (mu + sd * stats::rnorm(n))
  }
  pairs <- rare(220, 0, 1)
  at <- c(30, 95, 160)
  pairs[at + 1] <- pairs[at] + 1e-6
  nile <- as.numeric(datasets::Nile)
  huron <- as.numeric(datasets::LakeHuron)
  cases <- list(
    "Nile" = list(x = nile, ml = 2L, md = 0, bt = 0:100,
                  vf = 1e-8 * stats::var(nile), pen = 3 * log(100)),
    "Lake Huron, min_length 5" = list(x = huron, ml = 5L, md = 0, bt = 0:98,
                                      vf = 1e-4, pen = 2 * log(98)),
    "offset 1e6" = list(x = rare(240, 1e6, 1), ml = 2L, md = 0, bt = 0:240,
                        vf = 1e-8, pen = 3 * log(240)),
    "scale 1e-5, irregular times" = list(
      x = rare(240, 0, 1e-5), ml = 2L, md = 3.2,
      bt = c(0, cumsum(stats::runif(240, 0.2, 1.8))), vf = 1e-18,
      pen = 3 * log(240)),
    "near-equal pairs at the floor, tied times" = list(
      x = pairs, ml = 2L, md = 1.5,
      bt = c(0, cumsum(sample(c(0, 1, 1), 220, replace = TRUE))), vf = 1e-9,
      pen = 3 * log(220))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    want <- exhaustive_changes(cs$x, cs$bt, "meanvar", cs$pen, cs$ml, cs$md,
                               1, cs$vf)$changepoints
    expect_identical(pelt(cs$x, cs$bt, cs$md, cs$ml, cs$pen, 1L, 1, cs$vf),
                     want, label = nm)
  }
  # A long series with one change, against changepoint's PELT.
  skip_if_not_installed("changepoint")
  n <- 2e4
  x <- c(stats::rnorm(n / 2), stats::rnorm(n / 2, 1, 1.5))
  cv <- changepoint::cpt.meanvar(x, method = "PELT", penalty = "Manual",
                                 pen.value = 3 * log(n), minseglen = 2)
  expect_identical(pelt(x, min_length = 2L, penalty = 3 * log(n),
                        meanvar = 1L, var_floor = 1e-8),
                   as.integer(changepoint::cpts(cv)))
})

test_that("change points agree with fpopw's functional pruning", {
  skip_if_not_installed("fpopw")
  # fpopw's own C++ leaks a few bytes per call, which valgrind would charge
  # to this package.
  skip_if(nzchar(Sys.getenv("PELLANDRO_MEMCHECK")), "peer's leak under valgrind")
  # A long series with rare changes (exact in both; fpopw has no
  # constraints) and a real one, the Nile flow, in its own units.
  set.seed(43)
  n <- 1e5
  x <- rep(stats::rnorm(5, sd = 2), each = n / 5) + stats::rnorm(n)
  nile <- as.numeric(datasets::Nile)
  for (cs in list(list(x = x, s2 = 1, pen = 2 * log(n)),
                  list(x = nile, s2 = stats::var(nile),
                       pen = 2 * log(length(nile))))) {
    theirs <- as.integer(fpopw::Fpop(cs$x / sqrt(cs$s2), cs$pen)$t.est)
    expect_identical(pelt(cs$x, penalty = cs$pen, sigma2 = cs$s2),
                     theirs[-length(theirs)])
  }
})

test_that("change points agree with changepoint's PELT", {
  skip_if_not_installed("changepoint")
  set.seed(31)
  n <- 3000
  mu <- rep(stats::rnorm(15, sd = 2), each = 200)
  sd <- rep(exp(stats::rnorm(15, sd = 0.5)), each = 200)
  x <- mu + stats::rnorm(n)
  y <- mu + sd * stats::rnorm(n)
  pen <- 2 * log(n)
  # changepoint's mean cost assumes unit variance; its meanvar cost differs
  # from ours by a constant per observation.
  cm <- changepoint::cpt.mean(x, method = "PELT", penalty = "Manual",
                              pen.value = pen, minseglen = 1)
  cv <- changepoint::cpt.meanvar(y, method = "PELT", penalty = "Manual",
                                 pen.value = pen, minseglen = 2)
  expect_identical(pelt(x, penalty = pen), as.integer(changepoint::cpts(cm)))
  expect_identical(pelt(y, min_length = 2L, penalty = pen, meanvar = 1L),
                   as.integer(changepoint::cpts(cv)))
})

test_that("a long search stops promptly on an interrupt", {
  # Spawns a process and times it: not for CRAN's machines.
  skip_on_cran()
  skip_on_os("windows")
  dir <- tempfile("pelt-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  out <- file.path(dir, "out")
  script <- file.path(dir, "child.R")
  writeLines(c(
    "f <- Pellandro:::pelt_call",
    "x <- c(rep(0, 100), stats::rnorm(4e5))",
    sprintf("cat(Sys.getpid(), '\\n', file = '%s')", out),
    # No change is ever worth the penalty and nothing is pruned: under the
    # mean-and-variance cost (searched without functional pruning, and the
    # run of equal values at the start leaves the dual pruning off) the list
    # grows with every end, so the search takes minutes.
    "res <- tryCatch({ f(x, seq(0, length(x)), 0, 2L, 1e12, 1L, 1, 1e-11); 'finished' },",
    "                interrupt = function(e) 'interrupted')",
    sprintf("cat(res, '\\n', file = '%s', append = TRUE)", out),
    "later <- f(c(0, 0, 0, 10, 10, 10), 0:6, 0, 2L, 1, 0L, 1, 0)",
    sprintf("cat('later', later, '\\n', file = '%s', append = TRUE)", out)
  ), script)
  env <- paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep))
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
          env = env, wait = FALSE, stdout = FALSE, stderr = FALSE)
  read_out <- function() if (file.exists(out)) readLines(out) else character(0)
  deadline <- Sys.time() + 60
  while (length(read_out()) < 1L && Sys.time() < deadline) Sys.sleep(0.05)
  lines <- read_out()
  expect_length(lines, 1L)
  pid <- as.integer(lines[1])
  Sys.sleep(1)  # well into the search
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  while (length(read_out()) < 3L && Sys.time() < sent + 30) Sys.sleep(0.02)
  lines <- trimws(read_out())
  tools::pskill(pid, tools::SIGKILL)
  expect_identical(lines[-1], c("interrupted", "later 3"))
  # Checks run every 1024 ends; at this list length that is well under a
  # second apart.
  waited <- as.numeric(difftime(Sys.time(), sent, units = "secs"))
  expect_lt(waited, 2)
})

test_that("the change-point routine survives the argument sweep", {
  args <- list(series = c(0, 0.2, -0.1, 3, 3.2, 2.9, 3.1), boundary_time = 0:7,
               min_duration = 0, min_length = 2L, penalty = 1, meanvar = 0L,
               sigma2 = 0.1, var_floor = 1e-6)
  res <- sweep_arguments(
    Pellandro:::pelt_call, args,
    valid = function(x, a) {
      n <- length(a$series)
      is.integer(x) && is.null(attributes(x)) && !anyNA(x) &&
        all(x >= 1L & x <= n - 1L) && !is.unsorted(x, strictly = TRUE)
    }
  )
  expect_identical(res$bad, character())
  expect_gt(res$results, 0L)
})

test_that("a huge value segments as exhaustive partitioning does in high precision", {
  skip_if_not_installed("Rmpfr")
  # Each case puts one value into a series of 16 with a shift of 5 noise
  # standard deviations at 8; the reference evaluates every segment cost in
  # floating point of 512 or 2400 bits, enough that a square of 1e600
  # leaves the rest of its segment exact. Long segments are forced on the outlier (min_length,
  # min_duration over irregular times), so that every best cost after it
  # carries its square.
  set.seed(28)
  noisy <- c(stats::rnorm(8), stats::rnorm(8, 5))
  flat <- c(rep(0, 8), rep(5, 8))  # exact ties between companions
  irregular <- c(0, cumsum(stats::runif(16, 0.3, 1.7)))
  cases <- list(
    "1e6 at 3, min_length 2"           = list(v = 1e6, at = 3, ml = 2L),
    "-1e8 at 5, min_length 2"          = list(v = -1e8, at = 5, ml = 2L),
    "1e10 at 4, min_length 3"          = list(v = 1e10, at = 4, ml = 3L),
    "-1e15 at 12, min_length 4"        = list(v = -1e15, at = 12, ml = 4L),
    "1e20 at 6, min_length 5"          = list(v = 1e20, at = 6, ml = 5L),
    "-1e50 at 10, min_length 2"        = list(v = -1e50, at = 10, ml = 2L),
    "1e150 at 14, min_length 3"        = list(v = 1e150, at = 14, ml = 3L),
    "1e300 at 9, min_length 2"         = list(v = 1e300, at = 9, ml = 2L),
    "-1e300 at 2, min_length 4"        = list(v = -1e300, at = 2, ml = 4L),
    "fill value 9.96921e36 at 7"       = list(v = 9.96921e36, at = 7, ml = 2L),
    "fill value on the flat series"    = list(v = 9.96921e36, at = 11, ml = 3L,
                                              x = flat),
    "1e10 on the flat series"          = list(v = 1e10, at = 4, ml = 2L,
                                              x = flat),
    "1e10, min_duration 2.5"           = list(v = 1e10, at = 6, ml = 1L,
                                              md = 2.5),
    "-1e20, min_duration 1.5, length 2" = list(v = -1e20, at = 13, ml = 2L,
                                               md = 1.5),
    "1e300, min_duration 3"            = list(v = 1e300, at = 8, ml = 1L,
                                              md = 3),
    "fill value, min_duration 2"       = list(v = 9.96921e36, at = 10, ml = 1L,
                                              md = 2),
    "meanvar: 1e10, min_length 2"      = list(v = 1e10, at = 5, ml = 2L,
                                              mv = 1L),
    "meanvar: -1e300, min_length 3"    = list(v = -1e300, at = 12, ml = 3L,
                                              mv = 1L),
    "meanvar: fill value, duration 2"  = list(v = 9.96921e36, at = 9, ml = 1L,
                                              md = 2, mv = 1L),
    # One huge value that can stand alone takes the other searches; two or
    # more (a run of fill values, outliers of both signs) never do.
    "1e10 alone, min_length 1"         = list(v = 1e10, at = 4, ml = 1L),
    "-1e300 alone, min_length 1"       = list(v = -1e300, at = 12, ml = 1L),
    "run of fill values, min_length 1" = list(v = 9.96921e36, at = 5:7,
                                              ml = 1L),
    "-1e150 and 1e150, min_length 1"   = list(v = c(-1e150, 1e150),
                                              at = c(3, 11), ml = 1L),
    "meanvar: 1e50 and -1e50"          = list(v = c(1e50, -1e50),
                                              at = c(6, 7), ml = 2L, mv = 1L),
    # Near the threshold of 2^16 noise standard deviations, both sides.
    "-9999, min_length 2"              = list(v = -9999, at = 6, ml = 2L),
    "3e5, min_length 3"                = list(v = 3e5, at = 10, ml = 3L)
  )
  for (nm in names(cases)) {
    cs <- utils::modifyList(list(x = noisy, md = 0, mv = 0L), cases[[nm]])
    x <- cs$x
    x[cs$at] <- cs$v
    bt <- if (cs$md > 0) irregular else 0:16
    cost <- if (cs$mv) "meanvar" else "mean"
    bits <- if (max(abs(cs$v)) > 1e60) 2400 else 512  # squares to 1e600, 1e120
    got <- pelt(x, bt, cs$md, cs$ml, penalty = 3, meanvar = cs$mv,
                sigma2 = 1, var_floor = 1e-6)
    ref <- exhaustive_changes_mpfr(x, bt, cost, penalty = 3,
                                   min_length = cs$ml, min_duration = cs$md,
                                   var_floor = 1e-6, bits = bits)
    excess <- segment_objective_mpfr(x, got, cost, penalty = 3,
                                     var_floor = 1e-6, bits = bits) -
      ref$objective
    expect_identical(as.numeric(excess), 0, label = nm)
    expect_identical(got, ref$changepoints, label = nm)
  }
})
