# The methods of the interval model's own objects: print() of the gate
# settings (class pellandro_gate_control) and the methods of one evaluation
# (class pellandro_interval_loglik).

#' @export
print.pellandro_gate_control <- function(x, ...) {
  cat(sprintf("Interval gate: scale = %s, power = %s, cut = %s\n",
              format(x$scale), format(x$power), format(x$cut)))
  invisible(x)
}

#' @export
print.pellandro_interval_loglik <- function(x, digits = 6L, ...) {
  p <- attr(x, "params")
  cat(sprintf("Interval model evaluated on %d intervals\n", attr(x, "n")))
  cat("Parameters: ", paste(names(p), format(p, digits = digits), sep = " = ",
                            collapse = ", "), "\n", sep = "")
  if (is.finite(x$LL_star)) {
    cat(sprintf("LL_star = %s, nu0 = %s, sig2 = %s\n",
                format(x$LL_star, digits = digits),
                format(x$nu0, digits = digits),
                format(x$sig2, digits = digits)))
  } else {
    cat("The model cannot be fitted for these parameters (LL_star = -Inf).\n")
  }
  if (!is.null(x$std_innov)) {
    cat("Per-interval diagnostics: ",
        paste(setdiff(names(x), c("LL_star", "nu0", "sig2")), collapse = ", "),
        "\n", sep = "")
  }
  invisible(x)
}

# The intervals in the likelihood, as fit_intervals() counts them; NA when
# the evaluation kept no diagnostics and the gate can drop intervals.
evaluation_n_used <- function(x) {
  gate <- attr(x, "gate")
  if (!is.finite(gate$cut)) return(attr(x, "n"))
  g <- x$gate_multiplier
  if (is.null(g)) return(NA_integer_)
  sum(admitted_intervals(g, gate$cut))
}

evaluation_error <- function(x, what) {
  why <- if (!is.finite(x$LL_star)) {
    "the model could not be fitted for these parameters (LL_star = -Inf)"
  } else {
    paste("the evaluation kept no per-interval diagnostics; call",
          "interval_loglik() with diagnostics = TRUE")
  }
  stop_pellandro(sprintf("%s() of an interval_loglik() result: %s.", what, why),
                 "method", call = sys.call(-1L))
}

#' @export
coef.pellandro_interval_loglik <- function(object, ...) {
  c(attr(object, "params"), nu0 = object$nu0, sig2 = object$sig2)
}

#' @export
fitted.pellandro_interval_loglik <- function(object, ...) {
  if (is.null(object$implied_rr)) evaluation_error(object, "fitted")
  object$implied_rr
}

#' @export
residuals.pellandro_interval_loglik <- function(object, ...) {
  if (is.null(object$std_innov)) evaluation_error(object, "residuals")
  object$std_innov
}

#' @export
nobs.pellandro_interval_loglik <- function(object, ...) {
  n <- evaluation_n_used(object)
  if (is.na(n)) evaluation_error(object, "nobs")
  n
}

# The parameters are given, so the log-likelihood counts the two estimated
# by the routine (nu0 and sig2) as its degrees of freedom.
#' @export
logLik.pellandro_interval_loglik <- function(object, ...) {
  n <- nobs(object)
  structure(object$LL_star - (n / 2) * (1 + log(2 * pi)), df = 2L, nobs = n,
            class = "logLik")
}
