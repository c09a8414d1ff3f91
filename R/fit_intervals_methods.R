# The methods of an interval model fit (class pellandro_interval_fit):
# print(), summary(), confint(), the stats generics and the tidiers; the
# plot is in fit_intervals_plot.R.

# The table of a fit for printing: numbers to `digits` significant digits,
# with the entries that are not numbers said in words: "fixed" for a fixed
# parameter, "undefined" for a standard error (and interval) that the fit
# does not define (at the edge of the parameter space, or a Hessian that is
# not positive definite).
# The numbers are formatted together along `margin` (2: by column, as a
# matrix prints; 1: by row).
format_fit_table <- function(tab, fixed, digits, margin = 2L) {
  out <- matrix("", nrow(tab), ncol(tab), dimnames = dimnames(tab))
  miss <- is.na(tab)
  for (k in seq_len(dim(tab)[margin])) {
    idx <- if (margin == 2L) cbind(seq_len(nrow(tab)), k) else
      cbind(k, seq_len(ncol(tab)))
    ok <- idx[!miss[idx], , drop = FALSE]
    if (nrow(ok)) out[ok] <- format(signif(tab[ok], digits), digits = digits)
  }
  out[miss] <- "undefined"
  in_fixed <- rownames(tab) %in% fixed
  out[in_fixed, -1L][miss[in_fixed, -1L]] <- "fixed"
  out
}

# The per-interval table was called `states`; `fit$states` and
# `fit[["states"]]` still give it, with a warning. Every other element is
# taken as a plain list would give it (`$` matching partially, `[[` as
# asked).
#' @export
`$.pellandro_interval_fit` <- function(x, name) {
  .subset2(x, renamed_element(name), exact = FALSE)
}

#' @export
`[[.pellandro_interval_fit` <- function(x, i, ...) {
  .subset2(x, if (is.character(i) && length(i) == 1L) renamed_element(i)
           else i, ...)
}

renamed_element <- function(name) {
  if (identical(name, "states")) {
    warn_pellandro(paste0(
      "The `states` element of an interval fit is deprecated; use ",
      "`diagnostics`."), "deprecated", call = NULL)
    "diagnostics"
  } else {
    name
  }
}

#' @export
print.pellandro_interval_fit <- function(x, digits = 4L, ...) {
  cat("Interval model fit\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  fixed <- setdiff(interval_param_names, x$free)
  tab <- cbind(Estimate = x$coefficients, `Std. Error` = x$se)
  print(t(format_fit_table(tab, fixed, digits, margin = 1L)), quote = FALSE,
        right = TRUE)
  if (length(fixed)) cat("Fixed: ", paste(fixed, collapse = ", "), "\n",
                         sep = "")
  cat(sprintf("\nnu0 = %s, sig2 = %s\n", format(x$nu0, digits = digits),
              format(x$sig2, digits = digits)))
  cat(sprintf("log-likelihood = %s (LL_star = %s) on %d of %d intervals%s\n",
              format(x$loglik, digits = digits + 3L),
              format(x$LL_star, digits = digits + 3L), x$n_used, x$n,
              left_out_words(x$n, x$n_used, ", ")))
  cat(component_roles(x$coefficients, x$free)$words, "\n", sep = "")
  print_edge(x$boundary)
  if (x$convergence != 0L) {
    cat(sprintf("The optimiser did not converge (code %d%s).\n",
                x$convergence,
                if (nzchar(x$message)) paste0(": ", x$message) else ""))
  }
  invisible(x)
}

# What is at the edge of the parameter space, and what the data do not
# identify (both in `$boundary`, see fit_intervals_boundary.R).
print_edge <- function(boundary) {
  lost <- is_unidentified_label(boundary)
  if (any(!lost)) {
    cat("Boundary fit, at the edge of the parameter space: ",
        paste(boundary[!lost], collapse = "; "), "\n", sep = "")
  }
  if (any(lost)) {
    cat("Not identified, on a ridge of equal likelihood (no standard ",
        "errors or confidence intervals): ",
        paste(boundary[lost], collapse = "; "), "\n", sep = "")
  }
}

# The intervals the gate left out of the likelihood, as words to append
# (after `sep`), or "" when it left out none; a share above the one at
# which fit_intervals() warns is said to be so.
left_out_words <- function(n, n_used, sep) {
  out <- n - n_used
  if (!out) return("")
  share <- out / n
  sprintf("%s%d (%s%%) left out by the gate%s", sep, out,
          format(100 * share, digits = 3),
          if (share > gate_coverage) sprintf(
            ", more than %s%%: the estimates rest on part of the series",
            format(100 * gate_coverage)) else "")
}

#' @export
summary.pellandro_interval_fit <- function(object, ...) {
  est <- object$coefficients
  ci <- confint(object)
  tab <- cbind(Estimate = c(est, nu0 = object$nu0),
               `Std. Error` = c(object$se, nu0 = object$se_nu0), ci)
  structure(list(
    coefficients = tab, fixed = setdiff(interval_param_names, object$free),
    nu0 = object$nu0, sig2 = object$sig2, loglik = object$loglik,
    LL_star = object$LL_star, aic = stats::AIC(object),
    bic = stats::BIC(object), n = object$n, n_used = object$n_used,
    left_out = 1 - object$n_used / object$n,
    roles = component_roles(est, object$free)$words,
    convergence = object$convergence, boundary = object$boundary,
    message = object$message, starts = object$starts, call = object$call,
    innovations = summary(object$diagnostics$std_innov)
  ), class = "summary.pellandro_interval_fit")
}

#' @export
print.summary.pellandro_interval_fit <- function(x, digits = 4L, ...) {
  cat("Interval model fit\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Parameters (intervals from the log scale; nu0 asymptotic):\n")
  print(format_fit_table(x$coefficients, x$fixed, digits), quote = FALSE,
        right = TRUE)
  if (length(x$fixed)) cat("Fixed: ", paste(x$fixed, collapse = ", "), "\n",
                           sep = "")
  cat(sprintf("\nConcentrated scale: sig2 = %s\n",
              format(x$sig2, digits = digits)))
  cat(sprintf("log-likelihood = %s, AIC = %s, BIC = %s\n",
              format(x$loglik, digits = digits + 3L),
              format(x$aic, digits = digits + 3L),
              format(x$bic, digits = digits + 3L)))
  cat(sprintf("Intervals: %d, in the likelihood: %d%s\n", x$n, x$n_used,
              left_out_words(x$n, x$n_used, "; ")))
  cat(x$roles, "\n", sep = "")
  ok <- sum(is.na(x$starts$error))
  cat(sprintf("Starts: %d, of which %d usable; optimiser code %d%s\n",
              nrow(x$starts), ok, x$convergence,
              if (nzchar(x$message)) paste0(" (", x$message, ")") else ""))
  print_edge(x$boundary)
  cat("\nStandardised innovations:\n")
  print(signif(x$innovations, digits))
  invisible(x)
}

#' Confidence intervals of an interval model fit
#'
#' The intervals that `summary()` of a fit prints:
#' for the four positive parameters, Wald intervals on the log scale carried
#' back, `estimate * exp(-/+ z * se / estimate)`, which stay positive; for
#' `nu0`, the asymptotic interval `nu0 -/+ z * se_nu0`. A fixed parameter, or
#' one whose standard error the fit does not define (at the edge of the
#' parameter space, see [fit_intervals()]), gets `NA`.
#'
#' @param object A fit from [fit_intervals()].
#' @param parm Names or positions among `kappa_p`, `kappa_s`, `var_ratio`,
#'   `noise_rate` and `nu0`; all of them by default.
#' @param level Confidence level, a number between 0 and 1.
#' @param ... Not used.
#' @return A matrix with one row per parameter and the lower and upper
#'   limits as columns, named by their percentages as [stats::confint()]
#'   names them.
#' @examples
#' fit <- fit_intervals(interval_series)
#' confint(fit)
#' confint(fit, "kappa_p", level = 0.9)
#' @importFrom stats confint
#' @export
confint.pellandro_interval_fit <- function(object, parm, level = 0.95, ...) {
  call <- sys.call()
  check_number(level, "level", call, lower = 0, open = TRUE)
  if (level >= 1) {
    arg_error(call, "level", "a number between 0 and 1", describe(level),
              "value")
  }
  all_parm <- c(interval_param_names, "nu0")
  if (missing(parm)) {
    parm <- all_parm
  } else if (is.numeric(parm) && !anyNA(parm) && all(parm %in% 1:5)) {
    parm <- all_parm[parm]
  } else if (!is.character(parm) || anyNA(parm) || !all(parm %in% all_parm)) {
    arg_error(call, "parm",
              paste("names or positions among", paste(all_parm, collapse = ", ")),
              describe(parm), if (is.character(parm) || is.numeric(parm))
                "value" else "type")
  }
  lims <- fit_limits(object, level)
  a <- (1 - level) / 2
  pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                      digits = 3), "%")
  dimnames(lims) <- list(all_parm, pct)
  lims[parm, , drop = FALSE]
}

# The confidence limits of a fit at `level`, the lower and upper limit of
# each parameter (the four, then nu0): for the positive parameters Wald
# limits on the log scale carried back, for nu0 the asymptotic ones.
# confint() and tidy() both take them from here.
fit_limits <- function(object, level) {
  q <- stats::qnorm(1 - (1 - level) / 2)
  est <- object$coefficients
  se_log <- object$se / est
  rbind(cbind(est * exp(-q * se_log), est * exp(q * se_log)),
        nu0 = c(object$nu0 - q * object$se_nu0,
                object$nu0 + q * object$se_nu0))
}

#' @importFrom stats coef fitted logLik nobs residuals vcov
#' @export
coef.pellandro_interval_fit <- function(object, ...) object$coefficients

#' @export
vcov.pellandro_interval_fit <- function(object, ...) object$vcov

#' @export
logLik.pellandro_interval_fit <- function(object, ...) {
  structure(object$loglik, df = length(object$free) + 2L,
            nobs = object$n_used, class = "logLik")
}

#' @export
nobs.pellandro_interval_fit <- function(object, ...) object$n_used

#' @export
residuals.pellandro_interval_fit <- function(object,
                                             type = c("standardised",
                                                      "ungated"), ...) {
  type <- check_choice(type, c("standardised", "ungated"), "type", sys.call())
  if (type == "standardised") object$diagnostics$std_innov else
    object$diagnostics$innovations_diagnostic
}

#' @export
fitted.pellandro_interval_fit <- function(object, ...) {
  object$diagnostics$implied_rr
}

#' @export
as.data.frame.pellandro_interval_fit <- function(x, row.names = NULL,
                                                 optional = FALSE, ...) {
  out <- x$diagnostics
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_interval_fit <- function(x, conf.level = 0.95, ...) {
  conf.level <- check_number(conf.level, "conf.level", sys.call(), 0, 1,
                             open = TRUE)
  est <- x$coefficients
  lims <- fit_limits(x, conf.level)
  data.frame(term = c(names(est), "nu0"),
             estimate = c(unname(est), x$nu0),
             std.error = c(unname(x$se[names(est)]), x$se_nu0),
             conf.low = unname(lims[, 1L]), conf.high = unname(lims[, 2L]),
             fixed = c(!names(est) %in% x$free, FALSE))
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_interval_fit <- function(x, ...) {
  ll <- logLik(x)
  data.frame(n = x$n, n_used = x$n_used, left_out = 1 - x$n_used / x$n,
             logLik = as.numeric(ll),
             df = attr(ll, "df"), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             sig2 = x$sig2, nu0 = x$nu0, converged = x$convergence == 0L,
             convergence = x$convergence, method = x$method)
}

#' @rdname pellandro_tidiers
#' @export
augment.pellandro_interval_fit <- function(x, data = NULL, ...) {
  s <- x$diagnostics
  cols <- data.frame(.fitted = s$implied_rr, .resid = s$std_innov,
                     .resid_ungated = s$innovations_diagnostic,
                     .gate = s$gate_multiplier, .used = s$used)
  augment_frame(s$time, s$rr, cols, data, sys.call())
}
