# Fits of the interval model to many series, one fit_intervals() per series,
# on the shared many-series design of many.R.

#' Fit the interval model to many series
#'
#' Fits each series of a list with [fit_intervals()], on whatever future
#' plan is set (through future.apply when it is installed, [lapply()]
#' otherwise or with `use_future = FALSE`), as [detect_changes_many()] and
#' [fit_hmm_many()] do for the other jobs; see [fit_many] for running on
#' several cores or a cluster, and for progress. A series whose fit fails
#' (invalid input or a model that cannot be fitted) does not stop the
#' others: it keeps its row in the table of estimates with the error
#' message. The fits draw no random numbers, so the results are the same
#' under every plan.
#'
#' @param series_list A list of interval series (numeric vectors), named or
#'   not.
#' @param ... Arguments passed to [fit_intervals()] for every series.
#' @param use_future `NULL` (the default) to use future.apply when it is
#'   installed, `TRUE` to require it, `FALSE` to use [lapply()].
#' @return An object of class `pellandro_interval_fits` (and
#'   `pellandro_many`): a list with `fits` (one element per series, the fit
#'   or the error condition; the call of each names its series,
#'   `series_list[["a"]]`, instead of holding the data), `estimates`, a
#'   data frame with one row per series: `series` (the name or position),
#'   `ok`, `n`, the four parameters, their standard errors (`se_kappa_p`,
#'   ...), `nu0`, `se_nu0`, `sig2`, `loglik`, `convergence`, `boundary`
#'   (what is at the edge of the parameter space for a boundary fit, `""`
#'   for an interior one; see [fit_intervals()]), `warning` and `error`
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
  rows <- lapply(seq_along(res$fits), function(i)
    estimate_row(res$ids[i], res$fits[[i]]))
  est <- do.call(rbind, rows)
  est <- cbind(est[setdiff(names(est), "error")],
               warning = res$warnings, error = est$error,
               stringsAsFactors = FALSE)
  rownames(est) <- NULL
  warn_many(res, call)
  structure(list(fits = res$fits, estimates = est, call = call),
            class = c("pellandro_interval_fits", "pellandro_many"))
}

estimate_row <- function(id, fit) {
  na4 <- stats::setNames(rep(NA_real_, 4L), interval_param_names)
  ok <- inherits(fit, "pellandro_interval_fit")
  est <- if (ok) fit$coefficients else na4
  se <- if (ok) fit$se else na4
  names(se) <- paste0("se_", names(se))
  data.frame(
    series = id, ok = ok, n = if (ok) fit$n else NA_integer_,
    as.list(est), as.list(se),
    nu0 = if (ok) fit$nu0 else NA_real_,
    se_nu0 = if (ok) fit$se_nu0 else NA_real_,
    sig2 = if (ok) fit$sig2 else NA_real_,
    loglik = if (ok) fit$loglik else NA_real_,
    convergence = if (ok) fit$convergence else NA_integer_,
    boundary = if (ok) paste(fit$boundary, collapse = "; ") else NA_character_,
    error = if (ok) NA_character_ else conditionMessage(fit),
    stringsAsFactors = FALSE
  )
}

#' @export
print.pellandro_interval_fits <- function(x, digits = 4L, ...) {
  est <- x$estimates
  cat(sprintf("Interval model fits of %d series (%d failed)%s\n", nrow(est),
              sum(!est$ok), if (any(!is.na(est$warning)))
                sprintf("; %d with warnings", sum(!is.na(est$warning))) else
                  ""))
  cols <- c("series", "n", interval_param_names, "nu0", "loglik", "boundary",
            "error")
  print(format(est[cols], digits = digits), row.names = FALSE)
  invisible(x)
}
