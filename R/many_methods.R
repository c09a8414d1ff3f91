# The methods of many-series results (class pellandro_many and the
# classes of each job).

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

#' @rdname fit_many
#' @param x A result of `detect_changes_many()` or `fit_hmm_many()`.
#' @section Tidy results:
#' `tidy()` binds the [tidy()][pellandro_tidiers] rows of every successful
#' fit (one per segment, or per state) with a `series` column in front;
#' `glance()` gives one row per series: `series`, `ok`, the columns of each
#' fit's `glance()` (`NA` for a failed series), `warning` and `error`.
#' @export
tidy.pellandro_many <- function(x, ...) {
  ids <- x$estimates$series
  rows <- lapply(seq_along(x$fits), function(i) {
    f <- x$fits[[i]]
    if (inherits(f, "error")) return(NULL)
    cbind(series = ids[[i]], tidy(f, ...), stringsAsFactors = FALSE)
  })
  # Fits of different columns (several series under other names, other
  # families) fill the columns they lack with NA.
  rows <- rows[!vapply(rows, is.null, logical(1))]
  cols <- unique(unlist(lapply(rows, names)))
  rows <- lapply(rows, function(r) {
    r[setdiff(cols, names(r))] <- NA
    r[cols]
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
    # By position: the fits of results made before the ids were unique
    # may share a name.
    one <- vector("list", length(x$fits))
    one[ok] <- lapply(x$fits[ok], function(f) glance(f, ...))
    blank <- one[[which(ok)[1L]]][NA_integer_, , drop = FALSE]
    rows <- lapply(seq_along(x$fits), function(i)
      if (ok[[i]]) one[[i]] else blank)
    middle <- do.call(rbind, rows)
    parts <- c(parts, list(middle[setdiff(names(middle), "series")]))
  }
  out <- do.call(cbind, c(parts, list(data.frame(
    warning = est$warning, error = est$error, stringsAsFactors = FALSE))))
  rownames(out) <- NULL
  out
}

#' @export
as.data.frame.pellandro_intervals_many <- function(x, row.names = NULL,
                                                  optional = FALSE, ...) {
  out <- x$estimates
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

#' @export
coef.pellandro_intervals_many <- function(object, ...) {
  est <- object$estimates
  m <- as.matrix(est[interval_param_names])
  rownames(m) <- est$series
  m
}

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_intervals_many <- function(x, conf.level = 0.95, ...) {
  ids <- x$estimates$series
  rows <- lapply(seq_along(x$fits), function(i) {
    f <- x$fits[[i]]
    if (!inherits(f, "pellandro_interval_fit")) return(NULL)
    cbind(series = ids[[i]], tidy(f, conf.level = conf.level))
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(series = character(), term = character(),
                      estimate = numeric(), std.error = numeric(),
                      conf.low = numeric(), conf.high = numeric(),
                      fixed = logical())
  }
  rownames(out) <- NULL
  out
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_intervals_many <- function(x, ...) {
  ids <- x$estimates$series
  rows <- lapply(seq_along(x$fits), function(i) {
    f <- x$fits[[i]]
    id <- ids[[i]]
    if (inherits(f, "pellandro_interval_fit")) {
      return(cbind(series = id, ok = TRUE, glance(f), error = NA_character_))
    }
    data.frame(series = id, ok = FALSE, n = NA_integer_, n_used = NA_integer_,
               left_out = NA_real_, logLik = NA_real_, df = NA_integer_, AIC = NA_real_,
               BIC = NA_real_, sig2 = NA_real_, nu0 = NA_real_,
               converged = NA, convergence = NA_integer_,
               method = NA_character_, error = conditionMessage(f))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

many_fits_error <- function(object, what) {
  stop_no_single(what, sprintf("fit_intervals_many() result: it holds %d separate fits",
                               length(object$fits)),
                 "use the fit of one series from `$fits`, or glance() for one row per series",
                 sys.call(-1L))
}

#' @export
fitted.pellandro_intervals_many <- function(object, ...) many_fits_error(object, "fitted")

#' @export
residuals.pellandro_intervals_many <- function(object, ...) many_fits_error(object, "residuals")

#' @export
logLik.pellandro_intervals_many <- function(object, ...) many_fits_error(object, "logLik")

#' @export
nobs.pellandro_intervals_many <- function(object, ...) many_fits_error(object, "nobs")

#' @export
print.pellandro_intervals_many <- function(x, digits = 4L, ...) {
  est <- x$estimates
  cat(sprintf("Interval model fits of %d series (%d failed)%s\n", nrow(est),
              sum(!est$ok), if (any(!is.na(est$warning)))
                sprintf("; %d with warnings", sum(!is.na(est$warning))) else
                  ""))
  cols <- c("series", "n", interval_param_names, "nu0", "loglik", "left_out",
            "boundary",
            "error")
  print(format(est[cols], digits = digits), row.names = FALSE)
  invisible(x)
}
