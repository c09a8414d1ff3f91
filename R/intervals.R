# The interval state-space model from R: its parameters and argument checks,
# the gate settings, and one evaluation of the profile likelihood. The fit is
# in fit_intervals.R, fits of many series in fit_intervals_many.R, the
# simulation in simulate.R.
#
# Glossary: rr is the series of intervals (each element the length of one
# interval of time); nu0 is the baseline rate and sig2 the common variance
# scale, both concentrated out of the likelihood by the native routine;
# theta is the vector of free parameters on the log scale.

interval_param_names <- c("kappa_p", "kappa_s", "var_ratio", "noise_rate")

# Argument checks -----------------------------------------------------------
# The checks particular to the interval model. Each takes the user's
# argument name and the user-facing call and fails through the shared
# checkers and arg_error() of checks.R, so the message starts with the
# user's function; single numbers and counts go to check_number() and
# check_whole() of checks.R directly.

check_rr <- function(rr, arg, call) {
  if (!is.numeric(rr) || !is.null(dim(rr))) {
    arg_error(call, arg, "a numeric vector of intervals", describe(rr), "type")
  }
  if (length(rr) < 2L) {
    arg_error(call, arg, "of length 2 or more",
              sprintf("of length %d", length(rr)), "length")
  }
  if (anyNA(rr)) {
    arg_error(call, arg, "free of NA", first_bad(rr, is.na(rr), "NA"),
              "missing")
  }
  bad <- which(!is.finite(rr) | rr <= 0)
  if (length(bad)) {
    arg_error(call, arg, "a vector of finite positive intervals",
              sprintf("%s at position %d", format(rr[bad[1L]]), bad[1L]),
              "value")
  }
  as.numeric(rr)
}

# A named set of model parameters, as a named double vector. `required`
# lists the names that must be present; `allow_zero` the ones that may be 0.
check_params <- function(params, arg, call, required = interval_param_names,
                         allow_zero = character()) {
  what <- "a named numeric vector or list of parameters"
  if (is.list(params) && !is.data.frame(params) &&
      all(vapply(params, function(p) is.numeric(p) && length(p) == 1L,
                 logical(1)))) {
    params <- unlist(params)
  }
  if (!is.numeric(params)) arg_error(call, arg, what, describe(params), "type")
  if (length(params) && is.null(names(params))) {
    arg_error(call, arg, what, "a vector without names", "value")
  }
  nms <- names(params)
  unknown <- setdiff(nms, interval_param_names)
  if (length(unknown) || any(!nzchar(nms))) {
    arg_error(call, arg,
              paste("named from", paste(interval_param_names, collapse = ", ")),
              sprintf("with the unknown name%s %s",
                      if (length(unknown) > 1L) "s" else "",
                      paste0("\"", unknown, "\"", collapse = ", ")),
              "value")
  }
  dup <- unique(nms[duplicated(nms)])
  if (length(dup)) {
    arg_error(call, arg, "named with each parameter once",
              sprintf("with %s more than once", paste(dup, collapse = ", ")),
              "value")
  }
  missing <- setdiff(required, nms)
  if (length(missing)) {
    stop_pellandro(sprintf("%s: `%s` lacks %s: it must give all of %s.",
                           call_label(call), arg,
                           paste(missing, collapse = ", "),
                           paste(required, collapse = ", ")),
                   "value", call = call)
  }
  for (nm in nms) {
    v <- params[[nm]]
    zero_ok <- nm %in% allow_zero
    if (is.na(v) || !is.finite(v) || v < 0 || (v == 0 && !zero_ok)) {
      check_number(as.numeric(v), sprintf("%s[[\"%s\"]]", arg, nm), call,
                   lower = 0, open = !zero_ok)
    }
  }
  out <- as.numeric(params)
  names(out) <- nms
  out[intersect(interval_param_names, nms)]
}

check_gate <- function(gate, arg, call) {
  if (!inherits(gate, "pellandro_gate_control")) {
    arg_error(call, arg, "a gate made by gate_control()", describe(gate),
              "type")
  }
  gate
}

# Gate settings -------------------------------------------------------------

#' Settings of the gate of the interval model
#'
#' The gate inflates the observation noise of an interval where the series
#' changes abruptly around it. For interval `i` let `m_i` be the larger of
#' the relative changes to its neighbours, `|r_i - r_(i-1)| / r_(i-1)` and
#' `|r_(i+1) - r_i| / r_i` (the first and last intervals have one
#' neighbour). The gate multiplier is
#' `g_i = min(1e10, 1 + (m_i / scale)^power)`, and the noise variance of
#' interval `i` is multiplied by `g_i`. Intervals with `g_i < cut` enter the
#' likelihood; the others are still filtered, with their inflated noise,
#' but are left out of the likelihood. When fewer than two intervals lie
#' below `cut`, all of them enter.
#'
#' With the defaults an interval half as long as the one before it has its
#' noise variance multiplied by 1.25, one twice as long by 2 and one ten
#' times as long by 82; every interval enters the likelihood.
#' `scale = Inf` turns the gate off (every multiplier is 1).
#'
#' @param scale Relative change at which the multiplier reaches 2; positive,
#'   `Inf` allowed.
#' @param power Exponent of the gate, positive.
#' @param cut Intervals whose multiplier is below `cut` enter the
#'   likelihood; a number above 1, `Inf` (the default) admits every interval.
#' @return An object of class `pellandro_gate_control`: a list with
#'   elements `scale`, `power` and `cut`.
#' @seealso [interval_loglik()], [fit_intervals()].
#' @examples
#' gate_control()
#' # Leave out intervals whose noise the gate would multiply by 10 or more.
#' gate_control(cut = 10)
#' @export
gate_control <- function(scale = 1, power = 2, cut = Inf) {
  call <- sys.call()
  ok_scale <- is.numeric(scale) && length(scale) == 1L && !is.na(scale) &&
    scale > 0
  if (!ok_scale) {
    check_number(scale, "scale", call, lower = 0, open = TRUE, finite = FALSE)
  }
  check_number(power, "power", call, lower = 0, open = TRUE)
  ok_cut <- is.numeric(cut) && length(cut) == 1L && !is.na(cut) && cut > 1
  if (!ok_cut) {
    check_number(cut, "cut", call, lower = 1, open = TRUE, finite = FALSE)
  }
  structure(list(scale = as.numeric(scale), power = as.numeric(power),
                 cut = as.numeric(cut)),
            class = "pellandro_gate_control")
}

#' @export
print.pellandro_gate_control <- function(x, ...) {
  cat(sprintf("Interval gate: scale = %s, power = %s, cut = %s\n",
              format(x$scale), format(x$power), format(x$cut)))
  invisible(x)
}

# One evaluation --------------------------------------------------------------

#' Profile log-likelihood of the interval model for one parameter set
#'
#' Evaluates the interval state-space model once. Two zero-mean
#' mean-reverting components, `X_p` (decay rate `kappa_p`, stationary
#' variance `var_ratio * sig2`) and `X_s` (decay rate `kappa_s`, stationary
#' variance `sig2`), modulate a baseline rate `nu0`; over each interval the
#' rate `nu0 + X_s - X_p` integrates to one, up to a Gaussian noise of
#' variance `noise_rate * sig2 * r` for an interval of length `r`
#' (multiplied by the interval's gate multiplier, see [gate_control()]). A
#' Kalman filter evaluates the likelihood; `nu0` is estimated by
#' generalised least squares and `sig2` is concentrated out.
#'
#' The model is unchanged when the two components exchange their roles
#' (`kappa_p` and `kappa_s` swapped, `var_ratio` replaced by
#' `1 / var_ratio`, `noise_rate` by `noise_rate / var_ratio` and `sig2` by
#' `sig2 * var_ratio`): both parameter sets have the same likelihood.
#'
#' @param rr Numeric vector of consecutive intervals (each the length of one
#'   interval of time), finite and positive, at least 2.
#' @param params Named numeric vector or list with `kappa_p`, `kappa_s`,
#'   `var_ratio` (positive) and `noise_rate` (non-negative).
#' @param gate Gate settings from [gate_control()].
#' @param states If `TRUE`, also return the per-interval diagnostics.
#' @return An object of class `pellandro_interval_loglik`: a list with
#'   `LL_star` (the profile log-likelihood without its constant; `-Inf` when
#'   the model cannot be fitted for these parameters), `nu0` and `sig2` (`NA`
#'   then), and with `states = TRUE` and a successful evaluation the
#'   per-interval vectors `X_p`, `X_s` (filtered components), `X_p_var`,
#'   `X_s_var` (their variances), `implied_rr` (the interval implied by the
#'   filtered state), `std_innov` (standardised innovations),
#'   `innovations_diagnostic` (innovations standardised by the ungated
#'   variance) and `gate_multiplier`. The parameters and gate settings are
#'   kept as attributes `params` and `gate`.
#' @seealso [fit_intervals()] to maximise the likelihood.
#' @examples
#' p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
#' interval_loglik(interval_series, p)
#' ll <- interval_loglik(interval_series, p, states = TRUE)
#' head(ll$std_innov)
#' @export
interval_loglik <- function(rr, params, gate = gate_control(), states = FALSE) {
  call <- sys.call()
  check_supplied(missing(rr), "rr", call, "the series of intervals")
  check_supplied(missing(params), "params", call,
                 "the parameters kappa_p, kappa_s, var_ratio and noise_rate")
  rr <- check_rr(rr, "rr", call)
  params <- check_params(params, "params", call, allow_zero = "noise_rate")
  gate <- check_gate(gate, "gate", call)
  if (!isTRUE(states) && !isFALSE(states)) {
    arg_error(call, "states", "TRUE or FALSE", describe(states),
              if (!is.logical(states)) "type" else
                if (length(states) != 1L) "length" else "missing")
  }
  out <- evaluate_intervals(rr, params, gate, states)
  structure(out, params = params, gate = gate, n = length(rr),
            class = "pellandro_interval_loglik")
}

evaluate_intervals <- function(rr, params, gate, states) {
  spark_gls_call(rr, params[["kappa_p"]], params[["kappa_s"]],
                 params[["var_ratio"]], params[["noise_rate"]], gate$scale,
                 gate$power, gate$cut, states)
}

# Which intervals enter the likelihood, from the gate multipliers of an
# evaluation with its diagnostics: those whose multiplier is below the cut
# (strictly; a NaN cut admits none), or every interval when fewer than two
# are. This is the rule of the native routine; every R caller takes it from
# here.
admitted_intervals <- function(gate_multiplier, cut) {
  below <- !is.na(cut) & cut > gate_multiplier
  if (sum(below) >= 2L) below else rep(TRUE, length(gate_multiplier))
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
