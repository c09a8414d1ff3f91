# Fits of the interval model to many series, one fit_intervals() per series,
# optionally through future.apply.

#' Fit the interval model to many series
#'
#' Fits each series of a list with [fit_intervals()]. When the future.apply
#' package is installed the fits run through [future.apply::future_lapply()],
#' so any future backend set with `future::plan()` (several cores,
#' several machines) spreads them; otherwise, or with `use_future = FALSE`,
#' they run one after another with [lapply()]. A series whose fit fails
#' (invalid input or a model that cannot be fitted) does not stop the
#' others: it keeps its row in the table of estimates with the error message.
#'
#' @param series_list A list of interval series (numeric vectors), named or
#'   not.
#' @param ... Arguments passed to [fit_intervals()] for every series.
#' @param use_future `NULL` (the default) to use future.apply when it is
#'   installed, `TRUE` to require it, `FALSE` to use [lapply()].
#' @return An object of class `pellandro_interval_fits`: a list with `fits`
#'   (one element per series, the fit or the error condition) and
#'   `estimates`, a data frame with one row per series: `series` (the name or
#'   position), `ok`, `n`, the four parameters, their standard errors
#'   (`se_kappa_p`, ...), `nu0`, `se_nu0`, `sig2`, `loglik`, `convergence`,
#'   `boundary` (what is at the edge of the parameter space for a boundary
#'   fit, `""` for an interior one; see [fit_intervals()]) and `error` (`NA`
#'   for a successful fit).
#'
#'   Methods: `print()`, `as.data.frame()` (the `estimates`), `coef()` (a
#'   matrix, one row per series), [tidy()][pellandro_tidiers] (one row per
#'   series and parameter) and `glance()` (one row per series). `fitted()`,
#'   `residuals()`, `logLik()` and `nobs()` stop with an error of class
#'   `pellandro_error_method`: take the fit of one series from `fits`.
#' @seealso [fit_intervals()].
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
  if (!is.list(series_list)) {
    arg_error(call, "series_list", "a list of interval series",
              describe(series_list), "type")
  }
  if (!length(series_list)) {
    arg_error(call, "series_list", "a list of at least one series",
              "an empty list", "length")
  }
  have_future <- requireNamespace("future.apply", quietly = TRUE)
  if (is.null(use_future)) {
    use_future <- have_future
  } else if (!isTRUE(use_future) && !isFALSE(use_future)) {
    arg_error(call, "use_future", "NULL, TRUE or FALSE", describe(use_future),
              if (!is.logical(use_future)) "type" else
                if (length(use_future) != 1L) "length" else "missing")
  } else if (use_future && !have_future) {
    stop_pellandro(sprintf(paste0(
      "%s: `use_future = TRUE` needs the future.apply package, which is not ",
      "installed."), call_label(call)), "value", call = call)
  }
  args <- list(...)
  one <- function(rr) {
    # Called by name, so that an error names fit_intervals().
    tryCatch(do.call("fit_intervals", c(list(rr), args)),
             error = function(e) e)
  }
  fits <- if (use_future) {
    future.apply::future_lapply(series_list, one, future.seed = NULL)
  } else {
    lapply(series_list, one)
  }
  ids <- names(series_list)
  if (is.null(ids)) ids <- as.character(seq_along(series_list))
  ids[!nzchar(ids)] <- as.character(which(!nzchar(ids)))
  names(fits) <- ids
  rows <- lapply(seq_along(fits), function(i) estimate_row(ids[i], fits[[i]]))
  structure(list(fits = fits, estimates = do.call(rbind, rows)),
            class = "pellandro_interval_fits")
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
  cat(sprintf("Interval model fits of %d series (%d failed)\n", nrow(est),
              sum(!est$ok)))
  cols <- c("series", "n", interval_param_names, "nu0", "loglik", "boundary",
            "error")
  print(format(est[cols], digits = digits), row.names = FALSE)
  invisible(x)
}
