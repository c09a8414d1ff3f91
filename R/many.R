# Many series: detect_changes_many(), fit_hmm_many() and fit_intervals_many()
# share one design and this file (their methods are in many_methods.R).
# Each maps its single-series function over a list of series, through the
# future package when it is installed (so on whatever future plan the user
# set, in chunks, one per worker) and lapply() otherwise; the series are
# kept by position and labelled by unique ids; a series that fails keeps its
# row with the error message, and so does one whose worker dies; warnings
# are collected per series; random numbers come from one seed per series
# drawn up front, so the results do not depend on the plan or the number of
# workers; the workers send the fits back without their copies of the
# series, which are made again from the list (without_series()); and
# many_result() binds the result into one data frame with a row per series.

#' Fit many series, on one core or many
#'
#' `detect_changes_many()`, `fit_hmm_many()` and [fit_intervals_many()] run
#' [detect_changes()], [fit_hmm()] or [fit_intervals()] on each series of a
#' list, with the same further arguments for every series, and gather the
#' results in one table with a row per series.
#'
#' @section Parallel and distributed runs:
#' When the future package is installed the series are fitted as futures
#' ([future::future()]), so they run wherever the future plan that the user
#' set sends them: one after another (`future::plan("sequential")`,
#' the default), on the cores of one machine (`plan("multisession")`), or on
#' the nodes of a cluster (`plan(future.batchtools::batchtools_slurm)` and
#' its kin for Slurm, SGE, Torque, LSF, or `plan(future.mirai::mirai_cluster)`).
#' Each worker needs Pellandro installed; the series are sent out in
#' chunks, one per worker (one per series when the plan has that many
#' workers). A worker sends back each fit without the copies of its series
#' that the fit holds (its values, and the default or `ts` times of a
#' [fit_hmm()] fit), which the calling session makes again from
#' `series_list`: what travels back is the fit's own results, and the fits
#' are the same as without future.
#'
#' A worker that dies (killed, out of memory, its node gone) takes only its
#' own series with it: the series of its chunk are sent out again one per
#' future, and a series whose worker dies again keeps its row with
#' `ok = FALSE` and an error of class `pellandro_error_worker` in `fits`.
#' One warning of class `pellandro_warning_worker` says which series were
#' lost (its `series` field holds their ids); the other series' results are
#' the same as if no worker had died.
#'
#' @section Random numbers:
#' Where a fit draws random numbers (the random starts of [fit_hmm()]), each
#' series gets its own seed, drawn up front from `seed` (or, when `seed` is
#' `NULL`, from the session's random number stream, which then moves on),
#' and is fitted with it. The results are therefore the same under every
#' plan and every number of workers, and the same as with
#' `use_future = FALSE`; the seeds are kept in the table. [detect_changes()]
#' and [fit_intervals()] draw no random numbers.
#'
#' @section Failures, warnings and progress:
#' A series whose fit fails does not stop the others: its row has
#' `ok = FALSE` and the error message in `error`, and its element of `fits`
#' is the error condition. Warnings of a fit (a start that reached
#' `max_iter`, a state at the variance floor, ...) are recorded in the
#' `warning` column, and one warning at the end says how many series gave
#' them. Progress is reported through the progressr package, one step per
#' series (from the workers too); the fits' own progress is turned off.
#'
#' @param series_list A list of series (numeric vectors or `ts`), named or
#'   not; for `fit_hmm_many()` an element may also be several series fitted
#'   together (a matrix, data frame or multivariate `ts`, as [fit_hmm()]
#'   takes them), whose `n` is its number of rows; the names label the rows, and the positions where there are no
#'   names. Labels must tell the series apart: a missing or empty name is
#'   replaced by the position and a repeated one made unique with
#'   [make.unique()] (`"a"`, `"a.1"`), with a warning of class
#'   `pellandro_warning_names`.
#' @param ... Arguments passed to the single-series function for every
#'   series.
#' @param seed `NULL` or a seed for [set.seed()] (a finite number within the
#'   integer range) from which the seeds of the series are drawn; the
#'   caller's random number state is restored afterwards. See the section
#'   Random numbers.
#' @param use_future `NULL` (the default) to use the future package when
#'   it is installed, `TRUE` to require it, `FALSE` to use [lapply()].
#' @return An object of class `pellandro_many` (and
#'   `pellandro_changes_many` or `pellandro_hmm_many`), a list with
#'   \item{fits}{one element per series, in the order of `series_list` and
#'     named by its id: the fit, or the error condition of a failed one;}
#'   \item{estimates}{a data frame with one row per series: `series` (the
#'     id, unique), `ok`,
#'     `n`, the job's own columns, `warning` and `error` (`NA` when there
#'     were none). For `detect_changes_many()`: `n_changes`, `changepoints`
#'     (the change points, comma-separated), `penalty`, `objective`,
#'     `loglik`, `BIC`. For `fit_hmm_many()`: `seed`, `n_states` (called
#'     `k` before), `loglik`, `df`, `AIC`, `BIC`, `converged`, `iterations`,
#'     then `mean_state1`, `sd_state1`, ... for each state (`NA` for an
#'     element of several series, whose means and standard deviations per
#'     series are in `tidy()`);}
#'   \item{call}{the call.}
#'
#'   `as.data.frame()` returns `estimates`; `print()` shows it; `tidy()`
#'   and `glance()` bind the fits' own tidy rows (see the section Tidy
#'   results).
#' @seealso [fit_intervals_many()] for the interval model.
#' @examples
#' series <- list(nile = Nile, regimes = regime_series,
#'                short = c(1, 2), broken = c(1, NA, 3))
#' many <- detect_changes_many(series, cost = "meanvar", min_length = 5)
#' many
#' many$fits$nile
#'
#' hmms <- fit_hmm_many(list(a = regime_series, b = rev(regime_series)),
#'                      n_states = 3, seed = 1)
#' as.data.frame(hmms)[, c("series", "loglik", "mean_state1", "mean_state3")]
#'
#' \donttest{
#' # The same on two local cores: identical results, with the same seed.
#' if (requireNamespace("future", quietly = TRUE)) {
#'   old <- future::plan("multisession", workers = 2)
#'   hmms2 <- fit_hmm_many(list(a = regime_series, b = rev(regime_series)),
#'                         n_states = 3, seed = 1)
#'   future::plan(old)
#'   all.equal(hmms$estimates, hmms2$estimates)
#' }
#' }
#' \dontrun{
#' # On a Slurm cluster through future.batchtools: each series becomes a
#' # job of the scheduler (the template file gives its resources).
#' future::plan(future.batchtools::batchtools_slurm,
#'              template = "slurm.tmpl", resources = list(walltime = 3600))
#' fits <- fit_hmm_many(series_list, n_states = 4, n_starts = 20, seed = 42)
#' }
#' @name fit_many
NULL

#' @rdname fit_many
#' @export
detect_changes_many <- function(series_list, ..., use_future = NULL) {
  call <- sys.call()
  check_supplied(missing(series_list), "series_list", call,
                 "a list of series")
  res <- map_series(series_list, "detect_changes", list(...), NULL,
                    use_future, call)
  rows <- lapply(seq_along(res$fits), function(i) {
    fit <- res$fits[[i]]
    ok <- inherits(fit, "pellandro_changes")
    list(
      n_changes = if (ok) length(fit$changepoints) else NA_integer_,
      changepoints = if (ok) paste(fit$changepoints, collapse = ", ") else
        NA_character_,
      penalty = if (ok) fit$penalty else NA_real_,
      objective = if (ok) fit$objective else NA_real_,
      loglik = if (ok) as.numeric(stats::logLik(fit)) else NA_real_,
      BIC = if (ok) stats::BIC(fit) else NA_real_)
  })
  many_result(res, rows, "pellandro_changes_many", call)
}

#' @rdname fit_many
#' @export
fit_hmm_many <- function(series_list, ..., seed = NULL, use_future = NULL) {
  call <- sys.call()
  check_supplied(missing(series_list), "series_list", call,
                 "a list of series")
  args <- list(...)
  # The former name of n_states is renamed here, so that it warns once.
  if (renamed_arg("k", "n_states", "k" %in% names(args),
                  "n_states" %in% names(args), call)) {
    names(args)[names(args) == "k"] <- "n_states"
  }
  if (!is.null(seed)) seed <- check_seed(seed, "seed", call)
  res <- map_series(series_list, "fit_hmm", args, seed, use_future, call)
  # An element may hold several series (a matrix, data frame or
  # multivariate series, fitted together): its `n` is its rows.
  res$n <- vapply(as.list(series_list), NROW, integer(1))
  ks <- vapply(res$fits, function(f)
    if (inherits(f, "pellandro_hmm")) hmm_n_states(f) else 0L, integer(1))
  k_max <- max(ks, 0L)
  rows <- lapply(seq_along(res$fits), function(i) {
    fit <- res$fits[[i]]
    ok <- inherits(fit, "pellandro_hmm")
    states <- sprintf("state%d", seq_len(k_max))
    means <- sds <- stats::setNames(rep(NA_real_, k_max), states)
    if (ok && !hmm_is_multi_fit(fit)) {
      means[names(fit$mean)] <- fit$mean
      sds[names(fit$sd)] <- fit$sd
    }
    ll <- if (ok) stats::logLik(fit)
    row <- list(
      seed = res$seeds[[i]],
      n_states = if (ok) hmm_n_states(fit) else NA_integer_,
      loglik = if (ok) as.numeric(ll) else NA_real_,
      df = if (ok) attr(ll, "df") else NA_integer_,
      AIC = if (ok) stats::AIC(ll) else NA_real_,
      BIC = if (ok) stats::BIC(ll) else NA_real_,
      converged = if (ok) fit$converged else NA,
      iterations = if (ok) fit$iterations else NA_integer_)
    if (k_max) {
      per_state <- as.list(unname(c(rbind(means, sds))))
      names(per_state) <- c(rbind(paste0("mean_", states),
                                  paste0("sd_", states)))
      row <- c(row, per_state)
    }
    row
  })
  many_result(res, rows, "pellandro_hmm_many", call)
}

#' Fit the interval model to many series
#'
#' Fits each series of a list with [fit_intervals()], on whatever future
#' plan is set (through the future package when it is installed, [lapply()]
#' otherwise or with `use_future = FALSE`), as [detect_changes_many()] and
#' [fit_hmm_many()] do for the other jobs; see [fit_many] for running on
#' several cores or a cluster, and for progress. A series whose fit fails
#' (invalid input or a model that cannot be fitted) does not stop the
#' others: it keeps its row in the table of estimates with the error
#' message, as does a series whose worker dies. The fits draw no random
#' numbers, so the results are the same
#' under every plan.
#'
#' @param series_list A list of interval series (numeric vectors), named or
#'   not; the names (made unique, see [fit_many]) or positions label the
#'   rows.
#' @param ... Arguments passed to [fit_intervals()] for every series.
#' @param use_future `NULL` (the default) to use the future package when it
#'   is installed, `TRUE` to require it, `FALSE` to use [lapply()].
#' @return An object of class `pellandro_intervals_many` (and
#'   `pellandro_interval_fits`, its former name, and `pellandro_many`): a
#'   list with `fits` (one element per series, the fit
#'   or the error condition; the call of each names its series,
#'   `series_list[["a"]]`, or `series_list[[2]]` where the name is not
#'   given once, instead of holding the data), `estimates`, a
#'   data frame with one row per series: `series` (the name or position,
#'   unique),
#'   `ok`, `n` (the length of the series), the four parameters, their standard errors (`se_kappa_p`,
#'   ...), `nu0`, `se_nu0`, `sig2`, `loglik`, `convergence`, `left_out`
#'   (the share of the intervals the gate left out of the likelihood),
#'   `boundary` (what is at the edge of the parameter space for a boundary
#'   fit, and what the data do not identify, `""` for an interior,
#'   identified one; see [fit_intervals()]), `warning` and `error`
#'   (`NA` when there were none), and `call`.
#'
#'   Methods: `print()`, `as.data.frame()` (the `estimates`), `coef()` (a
#'   matrix, one row per series), [tidy()][pellandro_tidiers] (one row per
#'   series and parameter) and `glance()` (one row per series). `fitted()`,
#'   `residuals()`, `logLik()` and `nobs()` stop with an error of class
#'   `pellandro_error_method`: take the fit of one series from `fits`.
#' @seealso [fit_intervals()], [fit_many].
#' @examples
#' p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
#' series <- list(
#'   a = simulate_intervals(300, p, nu0 = 1, sig2 = 0.04, seed = 1),
#'   b = simulate_intervals(300, p, nu0 = 1, sig2 = 0.04, seed = 2),
#'   broken = c(1, NA, 2)
#' )
#' many <- fit_intervals_many(series)
#' many$estimates[, c("series", "ok", "kappa_p", "nu0", "error")]
#' @export
fit_intervals_many <- function(series_list, ..., use_future = NULL) {
  call <- sys.call()
  check_supplied(missing(series_list), "series_list", call,
                 "a list of interval series")
  res <- map_series(series_list, "fit_intervals", list(...), NULL, use_future,
                    call, what = "a list of interval series")
  na4 <- stats::setNames(rep(NA_real_, 4L), interval_param_names)
  rows <- lapply(res$fits, function(fit) {
    ok <- inherits(fit, "pellandro_interval_fit")
    se <- if (ok) fit$se else na4
    names(se) <- paste0("se_", names(se))
    data.frame(
      as.list(if (ok) fit$coefficients else na4), as.list(se),
      nu0 = if (ok) fit$nu0 else NA_real_,
      se_nu0 = if (ok) fit$se_nu0 else NA_real_,
      sig2 = if (ok) fit$sig2 else NA_real_,
      loglik = if (ok) fit$loglik else NA_real_,
      convergence = if (ok) fit$convergence else NA_integer_,
      left_out = if (ok) 1 - fit$n_used / fit$n else NA_real_,
      boundary = if (ok) paste(fit$boundary, collapse = "; ") else
        NA_character_,
      stringsAsFactors = FALSE)
  })
  many_result(res, rows,
              c("pellandro_intervals_many", "pellandro_interval_fits"), call)
}

# Runs `fun` (a name, so that errors and calls name it) on every series.
# Returns the fits (by position, named by the series ids), the ids, the
# warnings of each and the seeds (NA where `seed_from` is NULL and the
# function takes none).
map_series <- function(series_list, fun, args, seed_from, use_future, call,
                       seeded = fun == "fit_hmm", what = "a list of series") {
  if (!is.list(series_list)) {
    arg_error(call, "series_list", what, describe(series_list), "type")
  }
  if (is.data.frame(series_list)) series_list <- as.list(series_list)
  if (!length(series_list)) {
    arg_error(call, "series_list", "a list of at least one series",
              "an empty list", "length")
  }
  use_future <- resolve_use_future(use_future, call)
  ids <- series_ids(names(series_list), length(series_list), call)
  refs <- series_refs(names(series_list), length(series_list))
  seeds <- rep(NA_integer_, length(series_list))
  if (seeded) {
    if (!is.null(seed_from)) {
      restore <- save_seed()
      on.exit(restore(), add = TRUE)
      set.seed(seed_from)
    }
    seeds <- sample.int(.Machine$integer.max, length(series_list))
  }
  progress <- if (isTRUE(getOption("pellandro.progress", TRUE)))
    progressr::progressor(steps = length(series_list))
  idx <- seq_along(series_list)
  hint <- progress_hint_timer()
  out <- if (use_future) {
    fit_futures(series_list, fun, args, seeds, ids, refs, progress, call,
                hint)
  } else {
    lapply(idx, function(i) {
      o <- fit_one(series_list[[i]], fun, args, seeds[[i]], ids[[i]],
                   refs[[i]], progress)
      hint()
      o
    })
  }
  fits <- lapply(out, `[[`, "fit")
  names(fits) <- ids
  list(fits = fits, ids = ids, seeds = seeds,
       warnings = vapply(out, function(o)
         if (length(o$warnings)) paste(unique(o$warnings), collapse = "\n")
         else NA_character_, character(1)),
       n = vapply(series_list, function(s) length(s), integer(1)))
}

# The ids that label the rows: the names, with a missing or empty one
# replaced by the position and repeated ones made unique ("a", "a.1"), so
# that every row, every element of `fits` and every tidy row names one
# series. Renaming a given name warns (class pellandro_warning_names); a list
# without names is labelled by position silently.
series_ids <- function(nms, n, call) {
  if (is.null(nms)) return(as.character(seq_len(n)))
  missing <- is.na(nms) | !nzchar(nms)
  ids <- nms
  ids[missing] <- as.character(which(missing))
  # Given names keep their spelling before the positions that stand in for
  # missing ones (names c("", "1") give ids "1.1" and "1").
  o <- c(which(!missing), which(missing))
  ids[o] <- make.unique(ids[o])
  renamed <- which(missing | ids != nms)
  if (length(renamed)) {
    what <- ifelse(missing[renamed], "no name",
                   sprintf("named \"%s\"", nms[renamed]))
    parts <- sprintf("series %d (%s) as \"%s\"", renamed, what, ids[renamed])
    more <- length(parts) - 5L
    if (more > 0L) parts <- c(parts[1:5], sprintf("%d more", more))
    dup <- unique(nms[!missing & duplicated(nms)])
    warn_pellandro(sprintf(paste0(
      "%s: the names of `series_list` %s, so the series are labelled by ",
      "unique ids: %s."),
      call_label(call),
      paste(c(if (length(dup)) sprintf("repeat %s", paste0("\"", dup, "\"",
                                                            collapse = ", ")),
              if (any(missing)) sprintf("are missing or empty at %s",
                                        paste(which(missing), collapse = ", "))),
            collapse = " and "),
      paste(parts, collapse = ", ")),
      "names", call = call, series = renamed, ids = ids[renamed])
  }
  ids
}

# How the call of each fit refers to its series in the list: by name where
# the name is given once, by position otherwise.
series_refs <- function(nms, n) {
  if (is.null(nms)) return(as.list(seq_len(n)))
  unique_name <- !is.na(nms) & nzchar(nms) &
    !(duplicated(nms) | duplicated(nms, fromLast = TRUE))
  lapply(seq_len(n), function(i) if (unique_name[[i]]) nms[[i]] else i)
}

# One fit, its warnings collected and its error kept as its result.
fit_one <- function(x, fun, args, seed, id, ref, progress) {
  warnings <- character()
  seeded <- !is.na(seed)
  a <- c(list(x), args, if (seeded) list(seed = seed))
  fit <- tryCatch(
    withCallingHandlers(
      without_fit_progress(do.call(fun, a)),
      warning = function(w) {
        warnings <<- c(warnings, conditionMessage(w))
        invokeRestart("muffleWarning")
      }),
    error = function(e) e)
  if (!inherits(fit, "error")) {
    # The call names the series instead of holding its data.
    fit$call <- as.call(c(list(as.name(fun),
                               call("[[", quote(series_list), ref)),
                          args, if (seeded) list(seed = seed)))
  }
  if (!is.null(progress)) {
    progress(message = sprintf("%s: series %s", fun, id))
  }
  list(fit = fit, warnings = warnings)
}

# The fits of a chunk of series, in a worker, each without the copies of
# its series that the caller can make again from the list (see
# without_series()).
fit_chunk <- function(xs, fun, args, seeds, ids, refs, progress) {
  lapply(seq_along(xs), function(j) {
    o <- fit_one(xs[[j]], fun, args, seeds[[j]], ids[[j]], refs[[j]],
                 progress)
    without_series(o, xs[[j]])
  })
}

# What a fit keeps of its series, made again from the series itself: its
# values as the fits read them, the default times 0, ..., n - 1 of fit_hmm()
# and the time() of a ts.
series_forms <- list(
  values = function(s) as.numeric(unclass(s)),
  index = function(s) as.numeric(seq_along(s) - 1L),
  ts_time = function(s) if (stats::is.ts(s)) as.numeric(stats::time(s))
)

# A worker's result `o` (of fit_one()) with each element of the fit that is
# a copy of the series `s` (x, time, boundary_time) emptied and named in
# o$restore, by the form that makes it again; with_series() puts them back.
# Only what equals its form bit for bit is emptied, so the fit comes back
# unchanged; what travels back is then the fit's own results, not the data.
without_series <- function(o, s) {
  fit <- o$fit
  if (inherits(fit, "error") || !is.list(fit)) return(o)
  restore <- character()
  for (el in intersect(c("x", "time", "boundary_time"), names(fit))) {
    v <- .subset2(fit, el)  # as stored, not as a method makes it on access
    if (!is.double(v) || length(v) < 64L) next
    for (form in names(series_forms)) {
      if (identical(v, series_forms[[form]](s), num.eq = FALSE)) {
        fit[el] <- list(NULL)
        restore[[el]] <- form
        break
      }
    }
  }
  o$fit <- fit
  o$restore <- restore
  o
}

# The fit of without_series(), with its copies of the series `s` made again.
with_series <- function(o, s) {
  for (el in names(o$restore)) {
    o$fit[el] <- list(series_forms[[o$restore[[el]]]](s))
  }
  o$restore <- NULL
  o
}

# The fits on the future plan: the series go out in chunks, one per worker
# (each series on its own when the plan has as many workers). A chunk whose
# worker dies (a FutureError: the process was killed, ran out of memory, its
# node went away) is sent out again one series per future, so that only a
# series whose own worker dies is lost; it becomes a failed row with an error
# of class pellandro_error_worker, and one warning of class
# pellandro_warning_worker names the series. Every fit draws its random
# numbers from its own seed, so fitting a series again gives the same
# result. Errors of the fits themselves never reach here (fit_one() keeps
# them); other errors of the future framework stop the call.
fit_futures <- function(series_list, fun, args, seeds, ids, refs, progress,
                        call, hint = function() NULL) {
  n <- length(series_list)
  workers <- suppressWarnings(as.numeric(future::nbrOfWorkers()))
  n_chunks <- if (is.finite(workers) && workers >= 1) min(n, workers) else n
  chunks <- unname(split(seq_len(n), ceiling(seq_len(n) * n_chunks / n)))
  out <- vector("list", n)
  lost <- integer()
  died <- integer()
  launch <- function(chunk) {
    # Every fit that draws random numbers gets its own seed and puts the
    # worker's random number state back, so future's parallel streams are
    # not needed; seed = FALSE keeps future's check that nothing else draws
    # random numbers (optim()'s "SANN", say) behind the seeds.
    tryCatch(quiet_interrupts(future::future(
      quote(fit_chunk(xs, fun, args, seeds, ids, refs, progress)),
      substitute = FALSE, globals = list(fit_chunk = fit_chunk, xs = series_list[chunk],
                     fun = fun, args = args, seeds = seeds[chunk],
                     ids = ids[chunk], refs = refs[chunk],
                     progress = progress),
      seed = FALSE, label = sprintf("%s-%s", fun, ids[[chunk[[1L]]]]))),
      FutureError = function(e) e)
  }
  while (length(chunks)) {
    futures <- lapply(chunks, launch)
    again <- list()
    for (k in seq_along(chunks)) {
      chunk <- chunks[[k]]
      f <- futures[[k]]
      v <- if (inherits(f, "FutureError")) f else
        tryCatch(quiet_interrupts(future::value(f)),
                 FutureError = function(e) e)
      futures[k] <- list(NULL)
      hint()
      if (!inherits(v, "FutureError")) {
        out[chunk] <- lapply(seq_along(chunk), function(j)
          with_series(v[[j]], series_list[[chunk[[j]]]]))
        next
      }
      died <- union(died, chunk)
      if (length(chunk) > 1L) {
        again <- c(again, as.list(chunk))
        next
      }
      lost <- c(lost, chunk)
      # The future framework's message is kept, not its condition, which
      # holds the whole future.
      out[[chunk]] <- list(fit = structure(class = c(
        "pellandro_error_worker", "pellandro_error", "error", "condition"),
        list(message = sprintf(paste0(
          "%s(): the worker fitting series \"%s\" died before returning ",
          "its result (%s)"), fun, ids[[chunk]], class(v)[1L]),
          call = call, series = ids[[chunk]],
          future_message = conditionMessage(v))), warnings = character())
      if (!is.null(progress)) {
        progress(message = sprintf("%s: series %s lost", fun, ids[[chunk]]))
      }
    }
    chunks <- again
  }
  if (length(died)) {
    lost <- sort(lost)
    quoted <- function(i) paste0("\"", ids[i], "\"", collapse = ", ")
    warn_pellandro(sprintf(
      "%s: a worker died before returning series %s; %s.", call_label(call),
      quoted(sort(died)),
      if (length(lost)) sprintf(paste0(
        "fitted again one at a time, %s killed %s worker too, so %s ",
        "ok = FALSE; the other series are complete"), quoted(lost),
        if (length(lost) > 1L) "their" else "its",
        if (length(lost) > 1L) "their rows have" else "its row has") else
          "they were fitted again one at a time and are complete"),
      "worker", call = call, series = ids[lost])
  }
  out
}

# The future package's own warning about an interrupted future (the dead
# worker) is muffled: the warning of fit_futures() says which series it cost.
quiet_interrupts <- function(expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (startsWith(conditionMessage(w), "[FUTURE INTERRUPTED]")) {
      invokeRestart("muffleWarning")
    }
  })
}

resolve_use_future <- function(use_future, call) {
  have_future <- requireNamespace("future", quietly = TRUE)
  if (is.null(use_future)) return(have_future)
  if (!isTRUE(use_future) && !isFALSE(use_future)) {
    arg_error(call, "use_future", "NULL, TRUE or FALSE", describe(use_future),
              if (!is.logical(use_future)) "type" else
                if (length(use_future) != 1L) "length" else "missing")
  }
  if (use_future && !have_future) {
    stop_pellandro(sprintf(paste0(
      "%s: `use_future = TRUE` needs the future package, which is not ",
      "installed."), call_label(call)), "value", call = call)
  }
  use_future
}

# The table of a many-series result from the job's own columns (one data
# frame per series, or one list of single values per series, bound column
# by column), with the shared ones around them.
many_result <- function(res, rows, class, call) {
  ok <- !vapply(res$fits, inherits, logical(1), what = "error")
  est <- cbind(
    data.frame(series = res$ids, ok = ok, n = res$n,
               stringsAsFactors = FALSE),
    if (is.data.frame(rows[[1L]])) do.call(rbind, rows) else bind_rows(rows),
    data.frame(warning = res$warnings,
               error = vapply(res$fits, function(f)
                 if (inherits(f, "error")) conditionMessage(f) else
                   NA_character_, character(1)),
               stringsAsFactors = FALSE))
  rownames(est) <- NULL
  warn_many(res, call)
  structure(list(fits = res$fits, estimates = est, call = call),
            class = c(class, "pellandro_many"))
}

# A data frame from rows given as lists of single values with the same
# names, each column of the type rbind() would give it (logical, integer,
# double or character, the widest of its values).
bind_rows <- function(rows) {
  cols <- lapply(stats::setNames(nm = names(rows[[1L]])), function(nm)
    unlist(lapply(rows, `[[`, nm), use.names = FALSE))
  as.data.frame(cols, stringsAsFactors = FALSE, optional = TRUE)
}

# One warning for the warnings of all series.
warn_many <- function(res, call) {
  warned <- sum(!is.na(res$warnings))
  if (warned) {
    warn_pellandro(sprintf(paste0(
      "%s: %d of %d series gave warnings, kept in the `warning` column of ",
      "`$estimates` (the first: %s)."), call_label(call), warned,
      length(res$fits), res$warnings[!is.na(res$warnings)][[1L]]),
      "many", call = call)
  }
  invisible()
}
