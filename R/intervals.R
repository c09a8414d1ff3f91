# The interval state-space model from R: its parameters and argument checks,
# the gate settings, and one evaluation of the profile likelihood (their
# methods are in intervals_methods.R). The fit is in fit_intervals.R, fits
# of many series in many.R, the simulation in simulate.R.
#
# Glossary: rr is the series of intervals (the argument `x` of the interval
# functions; each element the length of one interval of time); nu0 is the
# baseline rate and sig2 the common variance scale, both concentrated out of
# the likelihood by the native routine;
# theta is the vector of free parameters on the log scale.

interval_param_names <- c("kappa_p", "kappa_s", "var_ratio", "noise_rate")

# Argument checks -----------------------------------------------------------
# The checks particular to the interval model. Each takes the user's
# argument name and the user-facing call and fails through the shared
# checkers and arg_error() of checks.R, so the message starts with the
# user's function; single numbers and counts go to check_number() and
# check_whole() of checks.R directly.

# Intervals come as plain numbers, a difftime (taken in its own units) or
# a univariate ts, zoo or xts series of numbers.
check_rr <- function(rr, arg, call) {
  if (inherits(rr, "difftime") && is.null(dim(rr))) rr <- as.numeric(unclass(rr))
  univariate <- is.null(dim(rr)) || (length(dim(rr)) == 2L && ncol(rr) == 1L &&
                                       (stats::is.ts(rr) || is_zoo(rr)))
  known <- !is.object(rr) || stats::is.ts(rr) || is_zoo(rr)
  if (!is.numeric(rr) || !known || !univariate) {
    arg_error(call, arg, "a numeric vector of intervals", describe(rr), "type")
  }
  rr <- as.numeric(unclass(rr))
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

# A gate from gate_control(), its settings checked again: a gate edited by
# hand (`g$scale <- NA`, `g$power <- NULL`) must meet the same rules.
check_gate <- function(gate, arg, call) {
  if (!inherits(gate, "pellandro_gate_control") || !is.list(gate)) {
    arg_error(call, arg, "a gate made by gate_control()", describe(gate),
              "type")
  }
  lost <- setdiff(c("scale", "power", "cut"), names(gate))
  if (length(lost)) {
    arg_error(call, arg, "a gate made by gate_control()",
              sprintf("a gate without `%s`", lost[1L]), "value")
  }
  part <- function(nm) paste0(arg, "$", nm)
  check_number(gate$scale, part("scale"), call, lower = 0, open = TRUE,
               finite = FALSE)
  check_number(gate$power, part("power"), call, lower = 0, open = TRUE)
  check_number(gate$cut, part("cut"), call, lower = 1, open = TRUE,
               finite = FALSE)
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
#' With the defaults (`scale = 1`, `power = 16`, `cut = 2`) the gate acts on
#' abrupt changes only: an interval 50% longer or shorter than a neighbour
#' has its noise variance multiplied by 1.00002, one 80% longer by 1.03, one
#' 90% longer by 1.19, and one twice as long (or half as long as the one
#' after it) by 2, which leaves it out of the likelihood, as it does any
#' interval at least twice or at most half as long as a neighbour. Such
#' jumps are what a missed or a spurious event does to a series of intervals
#' (two intervals merged into one, or one split in two); the intervals
#' around them are still filtered, with inflated noise, so the state carries
#' on across them. `scale = Inf` turns the gate off (every multiplier is 1, and
#' every interval enters).
#'
#' Two limits go with the multiplier. The gated noise rate
#' `g_i * noise_rate` is capped at `1e12` times the mean interval of the
#' series, in the unit of the intervals (`1e12 * mean(x)`; the cap applies in
#' the unit of the mean interval, where the fit runs), so an interval at
#' the cap of `g_i` adds at most that noise. And the gate acts on the
#' likelihood: the generalised least-squares estimate of `nu0` is taken
#' over every interval, those left out of the likelihood included, each
#' weighted by its inflated noise, while the likelihood (and the
#' concentrated `sig2` with it) sums over the admitted ones only.
#' [fit_intervals()] warns (class `pellandro_warning_gate`) when the gate
#' leaves out more than 20% of the intervals.
#'
#' @section Choosing the gate:
#' Any multiplier above 1 on an ordinary interval biases the fit: the noise
#' it inflates is then estimated too large and the fast decay rate too
#' small. The default therefore leaves ordinary intervals all but untouched:
#' on clean series its estimates are those without a gate to within 3% of
#' the truth. On series with missed or spurious events, which send a fit
#' without a gate to the edge of the parameter space, it keeps the fit
#' inside, though not free of bias: with 1% of such events its mean
#' estimate of `kappa_p` is 0.84 to 1.14 of the truth and that of
#' `noise_rate` several times the truth. Apart from the gate, the maximum-likelihood estimate of
#' `noise_rate` spreads widely from one series to the next and is biased
#' upwards on series of a few thousand intervals (by 7 to 15% at 3000
#' intervals, less on longer ones). The measured figures are on the
#' benchmark page `bench/intervals.md`, made by `bench/bench-interval-gate.R`.
#'
#' Keep the default for series of detected events (heartbeats, spikes,
#' arrivals), where missed and spurious events are likely: without a gate a
#' few of them send the fit to the edge of the parameter space. Turn the
#' gate off (`gate_control(scale = Inf)`) for clean series whose intervals
#' may legitimately double or halve from one to the next; a lower `cut`
#' (say 1.5) also leaves out smaller jumps. A sustained change of level is
#' not what the gate is for: it is absorbed by the slow component.
#'
#' @param scale Relative change at which the multiplier reaches 2; positive,
#'   `Inf` allowed.
#' @param power Exponent of the gate, positive.
#' @param cut Intervals whose multiplier is below `cut` enter the
#'   likelihood; a number above 1, `Inf` admits every interval.
#' @return An object of class `pellandro_gate_control`: a list with
#'   elements `scale`, `power` and `cut`.
#' @seealso [interval_loglik()], [fit_intervals()].
#' @examples
#' gate_control()
#' # No gate: every interval enters with its plain noise.
#' gate_control(scale = Inf)
#' # Leave out intervals 50% or more off a neighbour.
#' gate_control(cut = 1 + 0.5^8)
#' @export
gate_control <- function(scale = 1, power = 16, cut = 2) {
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
#' @section Units:
#' The intervals, the rates and the noise are in the user's time unit, and
#' the model does not depend on it: intervals `c * x` with `kappa_p / c`,
#' `kappa_s / c` and `noise_rate * c` give the same `LL_star`, `nu0 / c`,
#' `sig2 / c^2`, filtered rates `X_p / c` and `X_s / c`, their variances
#' divided by `c^2` and implied intervals times `c`, while the standardised
#' innovations and the gate multipliers are unchanged. To keep it so in
#' floating point, the evaluation runs in an internal unit, the mean interval
#' of the series, where the floors of the computation (1e-12 on `sig2` and on
#' the innovation variances, 1e-6 on the divisor of the gate's relative
#' changes) are far from any real series, and the results are carried back
#' to the user's unit.
#'
#' @param x Consecutive intervals (each the length of one interval of
#'   time), finite and positive, at least 2: a numeric vector, a `difftime`
#'   (taken in its own units) or a univariate `ts`, `zoo` or `xts` series.
#' @param params Named numeric vector or list with `kappa_p`, `kappa_s`,
#'   `var_ratio` (positive) and `noise_rate` (non-negative).
#' @param gate Gate settings from [gate_control()].
#' @param diagnostics If `TRUE`, also return the per-interval diagnostics.
#' @param rr Former name of `x`; it still works, with a warning of class
#'   `pellandro_warning_deprecated`.
#' @param states Former name of `diagnostics`; it still works, with a
#'   warning of class `pellandro_warning_deprecated`.
#' @return An object of class `pellandro_interval_loglik`: a list with
#'   `LL_star` (the profile log-likelihood without its constant; `-Inf` when
#'   the model cannot be fitted for these parameters), `nu0` and `sig2` (`NA`
#'   then), and with `diagnostics = TRUE` and a successful evaluation the
#'   per-interval vectors `X_p`, `X_s` (filtered components), `X_p_var`,
#'   `X_s_var` (their variances), `implied_rr` (the interval implied by the
#'   filtered state), `std_innov` (standardised innovations),
#'   `innovations_diagnostic` (innovations standardised by the ungated
#'   variance) and `gate_multiplier`. The parameters and gate settings are
#'   kept as attributes `params` and `gate`.
#'
#'   Methods: `print()`; `coef()` (the parameters with `nu0` and `sig2`);
#'   `logLik()` (`LL_star` with its constant, with `df = 2` for the two
#'   estimated quantities `nu0` and `sig2`) and `nobs()`; with
#'   `diagnostics = TRUE`, `fitted()` (implied intervals) and `residuals()`
#'   (standardised innovations). Without the diagnostics `fitted()` and
#'   `residuals()`, and with a finite gate cut also `nobs()` and
#'   `logLik()`, stop with an error of class `pellandro_error_method`.
#' @seealso [fit_intervals()] to maximise the likelihood.
#' @examples
#' p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
#' interval_loglik(interval_series, p)
#' ll <- interval_loglik(interval_series, p, diagnostics = TRUE)
#' head(ll$std_innov)
#' @export
interval_loglik <- function(x, params, gate = gate_control(),
                            diagnostics = FALSE, rr, states) {
  call <- sys.call()
  if (renamed_arg("rr", "x", !missing(rr), !missing(x), call)) x <- rr
  if (renamed_arg("states", "diagnostics", !missing(states),
                  !missing(diagnostics), call)) {
    diagnostics <- states
  }
  check_supplied(missing(x), "x", call, "the series of intervals")
  check_supplied(missing(params), "params", call,
                 "the parameters kappa_p, kappa_s, var_ratio and noise_rate")
  rr <- check_rr(x, "x", call)
  params <- check_params(params, "params", call, allow_zero = "noise_rate")
  gate <- check_gate(gate, "gate", call)
  if (!isTRUE(diagnostics) && !isFALSE(diagnostics)) {
    arg_error(call, "diagnostics", "TRUE or FALSE", describe(diagnostics),
              if (!is.logical(diagnostics)) "type" else
                if (length(diagnostics) != 1L) "length" else "missing")
  }
  out <- evaluate_intervals(rr, params, gate, diagnostics)
  structure(out, params = params, gate = gate, n = length(rr),
            class = "pellandro_interval_loglik")
}

# One evaluation in the user's unit. The routine runs in the internal unit
# of the series (see interval_unit()); the parameters go in, and nu0, sig2
# and the diagnostics come back, through the conversions below, so the
# result is that of the model in the user's unit without the routine's
# absolute floors acting on it.
evaluate_intervals <- function(rr, params, gate, diagnostics) {
  u <- interval_unit(rr)
  out <- evaluate_internal(rr / u, to_internal(params, u), gate, diagnostics)
  from_internal_result(out, u)
}

evaluate_internal <- function(ri, p, gate, diagnostics) {
  spark_gls_call(ri, p[["kappa_p"]], p[["kappa_s"]], p[["var_ratio"]],
                 p[["noise_rate"]], gate$scale, gate$power, gate$cut,
                 diagnostics)
}

# Units ---------------------------------------------------------------------
# The model is unchanged when time is measured in another unit: intervals
# c * rr give the decay rates and nu0 divided by c, noise_rate times c,
# sig2 divided by c^2, the same var_ratio and the same LL_star. The routine,
# however, has absolute floors (sig2 and the innovation variances at 1e-12,
# the gate's divisor at 1e-6) that a series in a small or large unit runs
# into. Every evaluation therefore runs in an internal unit, the mean
# interval of the series: there the intervals are near 1 and the floors are
# far from any fit, and the series c * rr has, up to rounding, the same
# internal series as rr, so a fit follows the same path in every unit.

# The mean interval, without overflow for intervals near the largest double.
interval_unit <- function(rr) {
  top <- max(rr)
  mean(rr / top) * top
}

# Factor that turns each parameter from the internal unit into the user's:
# rates per unit of time, noise_rate per unit of time in units of sig2.
unit_factors <- function(u) {
  c(kappa_p = 1 / u, kappa_s = 1 / u, var_ratio = 1, noise_rate = u)
}

to_internal <- function(p, u) p / unit_factors(u)[names(p)]

to_user <- function(p, u) p * unit_factors(u)[names(p)]

# nu0 and the filtered rates X_p, X_s are per unit of time, sig2 and the
# variances of the rates per unit of time squared, implied_rr a time; the
# standardised innovations and the gate multipliers are unit-free.
from_internal_result <- function(out, u) {
  per_time <- c("nu0", "X_p", "X_s")
  per_time2 <- c("sig2", "X_p_var", "X_s_var")
  for (nm in intersect(per_time, names(out))) out[[nm]] <- out[[nm]] / u
  for (nm in intersect(per_time2, names(out))) out[[nm]] <- out[[nm]] / u^2
  if (!is.null(out$implied_rr)) out$implied_rr <- out$implied_rr * u
  out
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
