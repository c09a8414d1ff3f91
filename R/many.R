# Many series: detect_changes_many(), fit_hmm_many() and fit_intervals_many()
# share one design. Each maps its single-series function over a list of
# series, through future.apply when it is installed (so on whatever future
# plan the user set) and lapply() otherwise; a series that fails keeps its
# row with the error message; warnings are collected per series; random
# numbers come from one seed per series drawn up front, so the results do not
# depend on the plan or the number of workers; and the result binds into one
# data frame with a row per series.

#' Fit many series, on one core or many
#'
#' `detect_changes_many()`, `fit_hmm_many()` and [fit_intervals_many()] run
#' [detect_changes()], [fit_hmm()] or [fit_intervals()] on each series of a
#' list, with the same further arguments for every series, and gather the
#' results in one table with a row per series.
#'
#' @section Parallel and distributed runs:
#' When the future.apply package is installed the series are fitted by
#' [future.apply::future_lapply()], so they run wherever the future plan
#' that the user set sends them: one after another (`future::plan("sequential")`,
#' the default), on the cores of one machine (`plan("multisession")`), or on
#' the nodes of a cluster (`plan(future.batchtools::batchtools_slurm)` and
#' its kin for Slurm, SGE, Torque, LSF, or `plan(future.mirai::mirai_cluster)`).
#' Each worker needs Pellandro installed; the series are sent out in
#' chunks, one per worker, by future.apply's defaults.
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
#'   not; the names (or positions) label the rows.
#' @param ... Arguments passed to the single-series function for every
#'   series.
#' @param seed `NULL` or a seed for [set.seed()] (a finite number within the
#'   integer range) from which the seeds of the series are drawn; the
#'   caller's random number state is restored afterwards. See the section
#'   Random numbers.
#' @param use_future `NULL` (the default) to use future.apply when it is
#'   installed, `TRUE` to require it, `FALSE` to use [lapply()].
#' @return An object of class `pellandro_many` (and
#'   `pellandro_changes_many` or `pellandro_hmm_many`), a list with
#'   \item{fits}{one element per series, named by series: the fit, or the
#'     error condition of a failed one;}
#'   \item{estimates}{a data frame with one row per series: `series`, `ok`,
#'     `n`, the job's own columns, `warning` and `error` (`NA` when there
#'     were none). For `detect_changes_many()`: `n_changes`, `changepoints`
#'     (the change points, comma-separated), `penalty`, `objective`,
#'     `loglik`, `BIC`. For `fit_hmm_many()`: `seed`, `k`, `loglik`, `df`,
#'     `AIC`, `BIC`, `converged`, `iterations`, then `mean_state1`,
#'     `sd_state1`, ... for each state;}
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
#'                      k = 3, seed = 1)
#' as.data.frame(hmms)[, c("series", "loglik", "mean_state1", "mean_state3")]
#'
#' \donttest{
#' # The same on two local cores: identical results, with the same seed.
#' if (requireNamespace("future.apply", quietly = TRUE)) {
#'   old <- future::plan("multisession", workers = 2)
#'   hmms2 <- fit_hmm_many(list(a = regime_series, b = rev(regime_series)),
#'                         k = 3, seed = 1)
#'   future::plan(old)
#'   all.equal(hmms$estimates, hmms2$estimates)
#' }
#' }
#' \dontrun{
#' # On a Slurm cluster through future.batchtools: each series becomes a
#' # job of the scheduler (the template file gives its resources).
#' future::plan(future.batchtools::batchtools_slurm,
#'              template = "slurm.tmpl", resources = list(walltime = 3600))
#' fits <- fit_hmm_many(series_list, k = 4, n_starts = 20, seed = 42)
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
    data.frame(
      n_changes = if (ok) length(fit$changepoints) else NA_integer_,
      changepoints = if (ok) paste(fit$changepoints, collapse = ", ") else
        NA_character_,
      penalty = if (ok) fit$penalty else NA_real_,
      objective = if (ok) fit$objective else NA_real_,
      loglik = if (ok) as.numeric(stats::logLik(fit)) else NA_real_,
      BIC = if (ok) stats::BIC(fit) else NA_real_,
      stringsAsFactors = FALSE)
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
  if (!is.null(seed)) seed <- check_seed(seed, "seed", call)
  res <- map_series(series_list, "fit_hmm", args, seed, use_future, call)
  ks <- vapply(res$fits, function(f)
    if (inherits(f, "pellandro_hmm")) length(f$mean) else 0L, integer(1))
  k_max <- max(ks, 0L)
  rows <- lapply(seq_along(res$fits), function(i) {
    fit <- res$fits[[i]]
    ok <- inherits(fit, "pellandro_hmm")
    states <- sprintf("state%d", seq_len(k_max))
    means <- sds <- stats::setNames(rep(NA_real_, k_max), states)
    if (ok) {
      means[names(fit$mean)] <- fit$mean
      sds[names(fit$sd)] <- fit$sd
    }
    ll <- if (ok) stats::logLik(fit)
    row <- data.frame(
      seed = res$seeds[[i]],
      k = if (ok) length(fit$mean) else NA_integer_,
      loglik = if (ok) as.numeric(ll) else NA_real_,
      df = if (ok) attr(ll, "df") else NA_integer_,
      AIC = if (ok) stats::AIC(ll) else NA_real_,
      BIC = if (ok) stats::BIC(ll) else NA_real_,
      converged = if (ok) fit$converged else NA,
      iterations = if (ok) fit$iterations else NA_integer_,
      stringsAsFactors = FALSE)
    if (k_max) {
      per_state <- as.list(c(rbind(means, sds)))
      names(per_state) <- c(rbind(paste0("mean_", states),
                                  paste0("sd_", states)))
      row <- cbind(row, as.data.frame(per_state))
    }
    row
  })
  many_result(res, rows, "pellandro_hmm_many", call)
}

# Runs `fun` (a name, so that errors and calls name it) on every series.
# Returns the fits, the series ids, the warnings of each and the seeds (NA
# where `seed_from` is NULL and the function takes none).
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
  ids <- names(series_list)
  if (is.null(ids)) ids <- as.character(seq_along(series_list))
  ids[is.na(ids) | !nzchar(ids)] <-
    as.character(which(is.na(ids) | !nzchar(ids)))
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
  one <- function(i) {
    warnings <- character()
    a <- c(list(series_list[[i]]), args,
           if (seeded) list(seed = seeds[[i]]))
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
                                 call("[[", quote(series_list), ids[[i]])),
                            args, if (seeded) list(seed = seeds[[i]])))
    }
    if (!is.null(progress)) {
      progress(message = sprintf("%s: series %s", fun, ids[[i]]))
    }
    list(fit = fit, warnings = warnings)
  }
  idx <- seq_along(series_list)
  out <- if (use_future) {
    # Every fit that draws random numbers gets its own seed above and puts
    # the worker's random number state back, so future's parallel streams
    # are not needed; future.seed = FALSE keeps future's check that nothing
    # else draws random numbers (optim()'s "SANN", say) behind the seeds.
    future.apply::future_lapply(idx, one, future.seed = FALSE)
  } else {
    lapply(idx, one)
  }
  fits <- lapply(out, `[[`, "fit")
  names(fits) <- ids
  list(fits = fits, ids = ids, seeds = seeds,
       warnings = vapply(out, function(o)
         if (length(o$warnings)) paste(unique(o$warnings), collapse = "\n")
         else NA_character_, character(1)),
       n = vapply(series_list, function(s) length(s), integer(1)))
}

resolve_use_future <- function(use_future, call) {
  have_future <- requireNamespace("future.apply", quietly = TRUE)
  if (is.null(use_future)) return(have_future)
  if (!isTRUE(use_future) && !isFALSE(use_future)) {
    arg_error(call, "use_future", "NULL, TRUE or FALSE", describe(use_future),
              if (!is.logical(use_future)) "type" else
                if (length(use_future) != 1L) "length" else "missing")
  }
  if (use_future && !have_future) {
    stop_pellandro(sprintf(paste0(
      "%s: `use_future = TRUE` needs the future.apply package, which is not ",
      "installed."), call_label(call)), "value", call = call)
  }
  use_future
}

# The table of a many-series result from the job's own columns (one data
# frame per series), with the shared ones around them.
many_result <- function(res, rows, class, call) {
  ok <- !vapply(res$fits, inherits, logical(1), what = "error")
  est <- cbind(
    data.frame(series = res$ids, ok = ok, n = res$n,
               stringsAsFactors = FALSE),
    do.call(rbind, rows),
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

#' @export
print.pellandro_many <- function(x, digits = 4L, ...) {
  est <- x$estimates
  what <- if (inherits(x, "pellandro_changes_many")) "Change points" else
    if (inherits(x, "pellandro_hmm_many")) "Hidden-Markov fits" else "Fits"
  cat(sprintf("%s of %d series (%d failed, %d with warnings)\n", what,
              nrow(est), sum(!est$ok), sum(!is.na(est$warning))))
  shown <- est[setdiff(names(est), c("warning", "error"))]
  shown$note <- ifelse(!is.na(est$error), paste("error:", est$error),
                       ifelse(!is.na(est$warning), "warning", ""))
  shown$note <- substr(shown$note, 1L, 60L)
  print(format(shown, digits = digits), row.names = FALSE)
  invisible(x)
}

#' @export
as.data.frame.pellandro_many <- function(x, row.names = NULL,
                                         optional = FALSE, ...) {
  x$estimates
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

#' @rdname fit_many
#' @param x A result of `detect_changes_many()` or `fit_hmm_many()`.
#' @section Tidy results:
#' `tidy()` binds the [tidy()][pellandro_tidiers] rows of every successful
#' fit (one per segment, or per state) with a `series` column in front;
#' `glance()` gives one row per series: `series`, `ok`, the columns of each
#' fit's `glance()` (`NA` for a failed series), `warning` and `error`.
#' @export
tidy.pellandro_many <- function(x, ...) {
  rows <- lapply(names(x$fits), function(id) {
    f <- x$fits[[id]]
    if (inherits(f, "error")) return(NULL)
    cbind(series = id, tidy(f, ...), stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) out <- data.frame(series = character())
  rownames(out) <- NULL
  out
}

#' @rdname fit_many
#' @export
glance.pellandro_many <- function(x, ...) {
  ok <- !vapply(x$fits, inherits, logical(1), what = "error")
  est <- x$estimates
  parts <- list(data.frame(series = est$series, ok = est$ok,
                           stringsAsFactors = FALSE))
  if (any(ok)) {
    one <- lapply(x$fits[ok], function(f) glance(f, ...))
    blank <- one[[1L]][NA_integer_, , drop = FALSE]
    rows <- lapply(seq_along(x$fits), function(i)
      if (ok[[i]]) one[[names(x$fits)[i]]] else blank)
    middle <- do.call(rbind, rows)
    parts <- c(parts, list(middle[setdiff(names(middle), "series")]))
  }
  out <- do.call(cbind, c(parts, list(data.frame(
    warning = est$warning, error = est$error, stringsAsFactors = FALSE))))
  rownames(out) <- NULL
  out
}
