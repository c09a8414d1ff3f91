# The maximum-likelihood fit of the interval model (see intervals.R for the
# model, its checks and the glossary). The search's parts are in
# fit_intervals_search.R, the rules for a fit at the edge of the parameter
# space in fit_intervals_boundary.R, the methods in fit_intervals_methods.R
# and fit_intervals_plot.R.

#' Fit the interval model by maximum likelihood
#'
#' Maximises the profile log-likelihood `LL_star` of [interval_loglik()]
#' over the free parameters among `kappa_p`, `kappa_s`, `var_ratio` and
#' `noise_rate`, with `nu0` and `sig2` concentrated out. The search runs on
#' the log scale, which keeps every parameter positive; standard errors come
#' from a numerical Hessian of the profile log-likelihood on that scale,
#' carried back by the delta method.
#'
#' @section Starting values:
#' By default the decay rates start at `0.5 / mean(x)` for `kappa_p` and
#' `0.05 / mean(x)` for `kappa_s` (a fast and a slow component), with
#' `var_ratio = 1` and `noise_rate = mean(x) / 10`. Values in `start`
#' replace these. With `n_starts > 1` the further starts spread over a factor
#' of 10 either way on the log scale around the first, on a fixed
#' quasi-random design, so a fit is reproducible without a seed; for
#' `"L-BFGS-B"` the last of them is instead the best of 48 points of the same
#' design spread over a factor of `1e4` either way (a coarse global stage,
#' one evaluation each). The start with the highest maximum wins; it is
#' polished by quasi-Newton steps from the numerical Hessian, which take an
#' interior maximum to the precision of the likelihood's rounding, so that
#' an interior fit agrees across time units to better than `1e-6` in every
#' parameter (where the steps stop short, at the edge of the parameter
#' space, the optimiser is restarted from it while that improves it).
#'
#' The profile likelihood can have local maxima at the edge of the
#' parameter space, where one component all but vanishes (its decay rate
#' near zero and the other variances large); a single start can end there
#' and report convergence. The default of four starts guards against that
#' at about four times the cost of one (a fraction of a second for a few
#' thousand intervals); `n_starts = 1` gives the single search from the
#' first start.
#'
#' On a series of more than 7500 intervals the starts and the global stage
#' search the likelihood of its first 2500 intervals (or its first twentieth
#' where that is more), each evaluation a fraction of one on the whole
#' series, and only the start whose end is best on the whole series is
#' continued there (the others' `LL_star` in `$starts` is the whole series'
#' value at their end): a fit of 1e5 intervals costs about 200 evaluations
#' of the likelihood. Where the user has set a [future][future::plan()]
#' plan with several workers, the starts run as futures on it (with the same
#' result); no plan is set and no worker started otherwise.
#'
#' @section Progress:
#' The fit reports its progress through the progressr package: one step per
#' start, with a message at every evaluation of the likelihood by the
#' optimiser (at most five a second) and while the standard errors are
#' computed. Nothing is shown unless a handler is set, for example
#' `progressr::with_progress(fit_intervals(x))`.
#'
#' @section Exchanging the components:
#' The likelihood does not change when `X_p` and `X_s` exchange their roles
#' (see [interval_loglik()]), so every fit has a twin with the same
#' likelihood. When all four parameters are free, `fit_intervals()` reports
#' the one with `kappa_p >= kappa_s` (`X_p` the faster component); with
#' fixed parameters, or when the twin lies outside the bounds of the search,
#' the twin is not in the search space and nothing is exchanged. The twin's
#' `sig2` is `sig2 * var_ratio`; where that reaches the floor of the
#' computation the two no longer have the same likelihood, and the fit keeps
#' the better of the two: the reported parameters always give the reported
#' `LL_star` when evaluated by [interval_loglik()], and it is the highest
#' `LL_star` of the starts. `print()`, `summary()` and the plot call the
#' component with the larger fitted decay rate the fast one: `X_p` after
#' the exchange, `X_s` when the twin is not in the search space and
#' `kappa_p < kappa_s` (which they say), neither when the rates are equal
#' to within 1%.
#'
#' @section Units:
#' The fit does not depend on the time unit of the intervals: fitting
#' `c * x` gives `kappa_p / c`, `kappa_s / c`, `nu0 / c`, `noise_rate * c`,
#' `sig2 / c^2`, the same `var_ratio` and the same `LL_star`, with standard
#' errors, covariances and diagnostics scaled to match (see
#' [interval_loglik()]). The search runs in the unit of the mean interval,
#' where the floors of the computation are far away; start values, fixed
#' values and bounds given in `...` are in the user's unit (the bounds on
#' the log scale).
#'
#' @section Boundary fits:
#' On some series the likelihood is highest at the edge of the parameter
#' space, where the optimiser stops with convergence code 0 but some
#' parameters no longer matter: a component whose variance vanishes (its
#' share of the variance of the observation over one mean interval below
#' `1e-6`, as for a component so fast that its integral over an interval
#' averages out), the noise dominating (both components vanish: the
#' intervals look independent, as `faithful$waiting` does) or vanishing, a
#' decay rate so small that its component is constant over the series, a
#' parameter at a bound of the search, or `sig2` at the floor of the
#' computation (`1e-12` in the unit of the mean interval). Such a fit is
#' reported as a boundary fit: a warning of class
#' `pellandro_warning_boundary` names what is at the edge, `$boundary` holds
#' the same phrases (empty for an interior fit), `print()`, `summary()` and
#' the table of [fit_intervals_many()] show them, and the standard errors
#' of the parameters at the edge are `NA` and printed as "undefined"; the
#' others come from the Hessian with those held where they are.
#'
#' @section The gate:
#' By default ([gate_control()]) an interval at least twice or at most half
#' as long as a neighbour, as a missed or a spurious event makes it, is left
#' out of the likelihood and its noise inflated, while ordinary intervals
#' keep their plain noise, so that on clean series the estimates are those
#' without a gate. See [gate_control()] for the bias that remains, what
#' limits the estimate of `noise_rate` on series of a few thousand
#' intervals, and when to turn the gate off
#' (`gate = gate_control(scale = Inf)`). The gated noise rate
#' `g * noise_rate` is capped at `1e12 * mean(x)` in the unit of `x`, and
#' the estimate of `nu0` uses every interval while the likelihood uses the
#' admitted ones only (see [gate_control()]).
#'
#' On series that are not quasi-regular (arrivals of a Poisson process,
#' gaps between disasters or trading days, eruptions of a geyser) the
#' default gate can leave out most of the series: any interval at least
#' twice or at most half as long as a neighbour is common there. When it
#' leaves out more than 20% of the intervals (on clean series it leaves out
#' well under 1%), a warning of class `pellandro_warning_gate` says how many
#' and how to fit without it; `$left_out` holds the share, and `print()`,
#' `summary()`, [glance()][pellandro_tidiers] and the table of
#' [fit_intervals_many()] show it.
#'
#' @section Checks of the fit:
#' A series that never decreases and spans more than ten of its typical
#' steps looks like the times of events rather than the intervals between
#' them; it is fitted as given, with a warning of class
#' `pellandro_warning_event_times` that suggests `diff(x)`.
#'
#' Inside the parameter space the likelihood can still be flat, where the
#' data cannot tell some parameters apart: when `kappa_p` and `kappa_s`
#' are equal to within 1% (the two components are then one, and
#' `var_ratio` and `noise_rate` move along a ridge of equal likelihood), or
#' when the Hessian of the profile log-likelihood on the log scale has a
#' direction whose curvature is below `1e-3` (a standard error of more than
#' 30 on the log scale). A warning of class `pellandro_warning_unidentified`
#' names the parameters the data do not identify and says that the
#' likelihood is flat there: their estimates are one point of the ridge (a
#' refit in another unit of time or from other starts can stop at another
#' point, with the same `LL_star`), and their standard errors and
#' confidence intervals are `NA` ("undefined" in `summary()`); the others
#' come from the Hessian with those held. The phrases join `$boundary`,
#' after those of a boundary fit, and `$unidentified` holds the names.
#'
#' @section Failures:
#' A start at which the likelihood cannot be evaluated (the model cannot
#' be fitted there) is reported and skipped; when every start fails,
#' `fit_intervals()` stops with an error of class
#' `pellandro_error_fit`. When the optimiser reports no convergence for the
#' winning start, a warning of class `pellandro_warning_convergence` is
#' given and the fit records it (see `$convergence` and `print()`).
#'
#' A gate can flatten the likelihood: its multiplier is capped at `1e10`
#' (see [gate_control()]), and a noise inflated that much swamps both
#' components. When the gate puts every interval at the cap (a `scale` far
#' below the relative changes of the series), nothing can be estimated and
#' `fit_intervals()` stops with an error of class `pellandro_error_gate`
#' (unless `noise_rate` is fixed at 0, which leaves the gate nothing to
#' inflate); a larger `scale`, or `scale = Inf` to turn the gate off, is the
#' remedy. When the search of the winning start ends no better than it
#' began and a step of 0.1 either way on the log scale of every free
#' parameter changes the log-likelihood by less than `1e-6` per interval,
#' the likelihood is flat there and the estimates are only the start
#' values: a warning of class `pellandro_warning_convergence` says so, with
#' the share of intervals the gate puts at its cap and leaves out, and the
#' fit is marked as not converged (`$convergence` is 2).
#'
#' Bad input to this and the other interval functions stops before any
#' computation with an error whose message names the function and the
#' argument, of class `pellandro_error_type` (wrong type of object),
#' `pellandro_error_length` (wrong length), `pellandro_error_missing` (an
#' argument left out, or `NA`) or `pellandro_error_value` (a value out of
#' range or wrong parameter names), each also of class `pellandro_error`.
#'
#' @inheritParams interval_loglik
#' @param start Optional named numeric vector or list of starting values
#'   (positive) for some or all free parameters.
#' @param fixed Optional named numeric vector or list of parameters held at
#'   the given values (positive; `noise_rate` may be 0).
#' @param method Optimisation method of [stats::optim()]. For `"L-BFGS-B"`
#'   the search is bounded to a factor of `1e8` either way of the natural
#'   scale of each parameter (`1 / mean(x)` for the decay rates, 1 for
#'   `var_ratio`, `mean(x)` for `noise_rate`), unless `lower` and `upper`
#'   are given in `...`: log-scale bounds, each a number for all free
#'   parameters or one per free parameter (in the order of
#'   `kappa_p`, `kappa_s`, `var_ratio`, `noise_rate`, or named by them),
#'   free of NA, with no lower bound above its upper one (the default one
#'   where only one side is given); other bounds stop with an error of class
#'   `pellandro_error_type`, `pellandro_error_length`,
#'   `pellandro_error_missing` or `pellandro_error_value` that names the
#'   bound.
#' @param n_starts Number of starting points, a whole number of at least 1.
#' @param ... Further arguments to [stats::optim()], for example
#'   `control = list(maxit = 500)`; they act on the log-scale parameters.
#' @param starts Former name of `n_starts` (the name [fit_hmm()] uses too);
#'   it still works, with a warning of class `pellandro_warning_deprecated`.
#' @param rr Former name of `x`; it still works, with a warning of class
#'   `pellandro_warning_deprecated`.
#' @return An object of class `pellandro_interval_fit`, a list with
#'   \describe{
#'   \item{`coefficients`}{the four parameters, estimated or fixed;}
#'   \item{`free`}{the names of the estimated parameters;}
#'   \item{`se`, `vcov`}{standard errors and covariance matrix of the
#'     parameters (`NA` for fixed ones or when the Hessian is not positive
#'     definite, and for parameters at the edge of a boundary fit);}
#'   \item{`nu0`, `sig2`}{the concentrated baseline rate and scale;}
#'   \item{`se_nu0`}{the asymptotic standard error of `nu0`,
#'     `sqrt(sig2 * (2 / kappa_s + 2 * var_ratio / kappa_p + noise_rate) /
#'     sum(x))`: the long-run variance of the rate `nu0 + X_s - X_p` and
#'     its noise over the time the series spans;}
#'   \item{`LL_star`}{the maximised profile log-likelihood;}
#'   \item{`loglik`}{the full Gaussian log-likelihood,
#'     `LL_star - (n_used / 2) * (1 + log(2 * pi))`;}
#'   \item{`n`, `n_used`, `left_out`}{the number of intervals, of intervals
#'     in the likelihood (see [gate_control()]) and the share the gate left
#'     out, `1 - n_used / n`;}
#'   \item{`diagnostics`}{a data frame with one row per interval: `time`
#'     (the cumulative sum of the intervals), `rr` (the intervals of `x`),
#'     the diagnostics of [interval_loglik()] and `used` (whether the
#'     interval enters the likelihood). It was called `states` before;
#'     `fit$states` and `fit[["states"]]` still give it, with a warning of
#'     class `pellandro_warning_deprecated`;}
#'   \item{`starts`}{a data frame with one row per start: the start values,
#'     the log-likelihood there, the maximum reached, the optimiser's code
#'     and any error;}
#'   \item{`convergence`, `message`, `counts`}{what [stats::optim()]
#'     reported for the winning start, except that a search that could not
#'     leave its start on a flat likelihood has `convergence` 2 (see
#'     "Failures");}
#'   \item{`boundary`}{what is at the edge of the parameter space, as
#'     phrases ("kappa_p at the upper bound of the search", ...), then what
#'     the data do not identify, or `character(0)` for an interior,
#'     identified fit (see "Boundary fits" and "Checks of the fit");}
#'   \item{`unidentified`}{the names of the parameters the data do not
#'     identify (see "Checks of the fit"), or `character(0)`;}
#'   \item{`gate`, `method`, `call`}{the settings of the fit.}
#'   }
#'   Methods: `print()`, `summary()`, `coef()`, `vcov()`, `confint()` (the
#'   intervals of `summary()`, see [confint.pellandro_interval_fit()]),
#'   `logLik()` (and so
#'   `AIC()` and `BIC()`), `nobs()`, `residuals()` (standardised
#'   innovations), `fitted()` (implied intervals), `plot()`,
#'   `as.data.frame()` (the `diagnostics` table), and
#'   [tidy()][pellandro_tidiers] (one row per parameter, with standard
#'   errors and confidence limits), `glance()` and `augment()`.
#' @seealso [interval_loglik()], [simulate_intervals()],
#'   [fit_intervals_many()], [plot.pellandro_interval_fit()].
#' @examples
#' fit <- fit_intervals(interval_series)
#' fit
#' summary(fit)
#' AIC(fit)
#' # Hold the noise fixed and try three starts.
#' fit_intervals(interval_series, fixed = c(noise_rate = 0.02), n_starts = 3)
#' @export
fit_intervals <- function(x, start = NULL, fixed = NULL, gate = gate_control(),
                          method = "L-BFGS-B", n_starts = 4L, ..., starts, rr) {
  call <- sys.call()
  if (renamed_arg("rr", "x", !missing(rr), !missing(x), call)) x <- rr
  if (!missing(starts)) {
    if (!missing(n_starts)) {
      stop_pellandro(sprintf(
        "%s: give `n_starts` only; `starts` is its former name.",
        call_label(call)), "value", call = call)
    }
    warn_pellandro(sprintf(
      "%s: `starts` is deprecated; use `n_starts`, as fit_hmm() does.",
      call_label(call)), "deprecated", call = call)
    n_starts <- starts
    n_starts_arg <- "starts"
  } else {
    n_starts_arg <- "n_starts"
  }
  check_supplied(missing(x), "x", call, "the series of intervals")
  rr <- check_rr(x, "x", call)
  warn_if_event_times(rr, call)
  gate <- check_gate(gate, "gate", call)
  fixed <- if (is.null(fixed)) numeric() else
    check_params(fixed, "fixed", call, required = character(),
                 allow_zero = "noise_rate")
  start <- if (is.null(start)) numeric() else
    check_params(start, "start", call, required = character())
  both <- intersect(names(start), names(fixed))
  if (length(both)) {
    stop_pellandro(sprintf(
      "%s: `start` and `fixed` both give %s: a parameter is either started or fixed.",
      call_label(call), paste(both, collapse = ", ")), "value", call = call)
  }
  methods <- c("Nelder-Mead", "BFGS", "CG", "L-BFGS-B", "SANN", "Brent")
  if (!is.character(method) || length(method) != 1L ||
      !method %in% methods) {
    arg_error(call, "method",
              paste0("one of ", paste0("\"", methods, "\"", collapse = ", ")),
              describe(method),
              if (is.character(method) && length(method) == 1L) "value" else
                "type")
  }
  n_starts <- check_whole(n_starts, n_starts_arg, call, lower = 1L)

  free <- setdiff(interval_param_names, names(fixed))
  # The search runs in the internal unit of the series (see
  # interval_unit()); start values, fixed values, bounds and results are
  # converted at the way in and out.
  u <- interval_unit(rr)
  ri <- rr / u
  p0 <- default_start(ri)
  p0[names(start)] <- to_internal(start, u)
  p0[names(fixed)] <- to_internal(fixed, u)
  to_params <- function(theta) {
    p <- p0
    p[free] <- exp(theta)
    p
  }
  to_user_params <- function(theta) to_user(to_params(theta), u)
  progress <- progress_start(n_starts)
  at_start <- 0L
  evaluations <- 0L
  loglik <- remember_by_bits(function(theta) {
    evaluate_internal(ri, to_params(theta), gate, FALSE)$LL_star
  })
  nll <- function(theta) {
    v <- loglik(theta)
    evaluations <<- evaluations + 1L
    progress_step(progress, 0, function() {
      if (at_start > 0L) {
        sprintf("interval fit: start %d of %d, evaluation %d, log-likelihood %s",
                at_start, n_starts, evaluations, format(v, digits = 8))
      } else {
        sprintf("interval fit: standard errors, evaluation %d", evaluations)
      }
    })
    if (is.finite(v)) -v else failed_value
  }
  theta0 <- log(p0[free])
  failed_value <- 1e10

  dots <- list(...)
  # Bounds given in `...` are on the log scale of the user's unit.
  shift <- log(unit_factors(u)[free])
  scale <- natural_scale(ri)
  box <- list(lower = log(scale[free]) - log(1e8),
              upper = log(scale[free]) + log(1e8))
  for (side in c("lower", "upper")) {
    if (!is.null(dots[[side]])) {
      dots[[side]] <- check_bound(dots[[side]], side, free, call)
      box[[side]] <- dots[[side]] - shift
    }
  }
  check_box(box, shift, free, names(dots), call)
  if (method == "L-BFGS-B") {
    dots$lower <- box$lower
    dots$upper <- box$upper
  }
  sub <- search_subseries(ri)
  nll_sub <- if (!is.null(sub)) {
    loglik_sub <- remember_by_bits(function(theta) {
      evaluate_internal(sub, to_params(theta), gate, FALSE)$LL_star
    })
    function(theta) {
      v <- loglik_sub(theta)
      evaluations <<- evaluations + 1L
      if (is.finite(v)) -v else failed_value
    }
  }
  runs <- search_starts(
    theta0, n_starts, free, method, dots, nll, nll_sub,
    n_ratio = length(ri) / max(1L, length(sub)),
    begin = function(k) {
      at_start <<- k
      evaluations <<- 0L
    },
    end = function(k) {
      progress_step(progress, 1, sprintf(
        "interval fit: start %d of %d done after %d evaluations", k, n_starts,
        evaluations), flush = TRUE)
    })
  starts_table <- start_table(runs, free, to_user_params)
  ok <- which(vapply(runs, function(r) is.null(r$error), logical(1)))
  if (!length(ok)) {
    stop_pellandro(fit_failure_message(runs, to_user_params, n_starts), "fit",
                   call)
  }
  winner <- attr(runs, "winner")
  best <- runs[[if (!is.null(winner)) winner else
    ok[which.max(vapply(runs[ok], function(r) r$LL_star, numeric(1)))]]]
  pint <- to_params(best$theta)
  ev <- evaluate_internal(ri, pint, gate, TRUE)
  check_gate_leaves_something(ev$gate_multiplier, gate, pint, rr, call)
  if (best$convergence == 0L &&
      flat_at(best, loglik, length(rr))) {
    best$convergence <- flat_code
    best$message <- "the likelihood is flat: the search did not leave its start"
    used <- admitted_intervals(ev$gate_multiplier, gate$cut)
    warn_pellandro(sprintf(paste0(
      "The likelihood is flat around the start values: the optimiser did ",
      "not get beyond them, and a change of about 10%% in any free parameter ",
      "changes the log-likelihood by less than %s. The estimates are the ",
      "start values, not a maximum. %s"),
      format(flat_tolerance(length(rr)), digits = 3),
      gate_share(ev$gate_multiplier, used, gate)),
      "convergence", call)
  }
  if (best$convergence != 0L && best$convergence != flat_code) {
    warn_pellandro(sprintf(paste0(
      "The optimiser did not converge (%s code %d%s); the estimates may not ",
      "be at the maximum. Try more `n_starts` or a larger `control$maxit`."),
      method, best$convergence,
      if (nzchar(best$message)) paste0(": ", best$message) else ""),
      "convergence", call)
  }
  if (length(free) == 4L && pint[["kappa_p"]] < pint[["kappa_s"]]) {
    # The exchanged parameter set has the same likelihood, up to the floor
    # on sig2 (the twin's sig2 is sig2 * var_ratio); the one with the faster
    # X_p keeps fits of different series comparable, unless it is worse.
    # A twin outside the bounds of the search is not in the search space.
    twin <- swap_components(pint)
    inside <- all(log(twin) >= box$lower & log(twin) <= box$upper)
    ev_twin <- if (inside) evaluate_internal(ri, twin, gate, TRUE)
    if (inside &&
        ev_twin$LL_star >= ev$LL_star - 1e-9 * max(1, abs(ev$LL_star))) {
      pint <- twin
      ev <- ev_twin
    }
  }
  theta <- log(pint[free])
  edge <- boundary_of(pint, free, ri, ev$sig2, theta, box)
  if (length(edge$labels)) {
    warn_pellandro(sprintf(paste0(
      "The fit is at the edge of the parameter space: %s. The likelihood ",
      "is flat there, so the standard errors of %s are undefined."),
      paste(edge$labels, collapse = "; "),
      paste(edge$held, collapse = ", ")), "boundary", call)
  }
  params <- to_user(pint, u)
  at_start <- 0L
  evaluations <- 0L
  progress_step(progress, 0, "interval fit: standard errors", flush = TRUE)
  lost <- unidentified_of(theta, nll, pint, free, edge$held)
  if (length(lost$labels)) {
    one <- length(lost$held) == 1L
    warn_pellandro(sprintf(paste0(
      "The data do not identify %s: %s. The likelihood is flat there, so ",
      "%s one point of a ridge of equal likelihood, not a defined maximum ",
      "(another start or another unit of time can give another point), and ",
      "%s undefined."),
      paste(lost$held, collapse = ", "), paste(lost$why, collapse = "; "),
      if (one) "its estimate is" else "their estimates are",
      if (one) "its standard error and confidence interval are" else
        "their standard errors and confidence intervals are"),
      "unidentified", call)
  }
  held <- intersect(interval_param_names, c(edge$held, lost$held))
  cov <- hessian_vcov(theta, nll, params, free, held)
  ev <- from_internal_result(ev, u)
  used <- admitted_intervals(ev$gate_multiplier, gate$cut)
  n_used <- sum(used)
  left_out <- 1 - n_used / length(rr)
  if (left_out > gate_coverage) {
    warn_pellandro(sprintf(paste0(
      "The gate leaves %d of the %d intervals (%s%%) out of the ",
      "likelihood (those whose noise it multiplies by `cut` = %s or more; ",
      "by default, every interval at least twice or at most half as long ",
      "as a neighbour). The estimates rest on the other %d. To fit every ",
      "interval, turn the gate off (`gate = gate_control(scale = Inf)`); a ",
      "looser gate (a larger `scale` or `cut`) leaves out fewer."),
      length(rr) - n_used, length(rr), format(100 * left_out, digits = 3),
      format(gate$cut), n_used), "gate", call)
  }
  diag_names <- c("X_p", "X_s", "X_p_var", "X_s_var", "implied_rr",
                  "std_innov", "innovations_diagnostic", "gate_multiplier")
  diagnostics <- data.frame(time = cumsum(rr), rr = rr, ev[diag_names],
                            used = used)
  # The long-run variance of the rate nu0 + X_s - X_p plus the noise, per
  # unit of time, over the time the series spans: the asymptotic variance of
  # an estimate of a mean rate.
  se_nu0 <- sqrt(ev$sig2 * (2 / params[["kappa_s"]] +
                              2 * params[["var_ratio"]] / params[["kappa_p"]] +
                              params[["noise_rate"]]) / sum(rr))
  structure(list(
    coefficients = params, free = free, se = cov$se, vcov = cov$vcov,
    nu0 = ev$nu0, se_nu0 = se_nu0, sig2 = ev$sig2, LL_star = ev$LL_star,
    loglik = ev$LL_star - (n_used / 2) * (1 + log(2 * pi)),
    n = length(rr), n_used = n_used, left_out = left_out,
    diagnostics = diagnostics, starts = starts_table,
    convergence = best$convergence, boundary = c(edge$labels, lost$labels),
    unidentified = lost$held, message = best$message, counts = best$counts, gate = gate,
    method = method, call = call
  ), class = "pellandro_interval_fit")
}

# Checks of the input and of the gate ----------------------------------------

# A series of event times passed where the intervals between them belong:
# non-decreasing, at least 10 values, and spanning more than 10 of its
# typical (median) steps. An interval series is practically never sorted,
# and one that is has lost its order in time anyway.
warn_if_event_times <- function(rr, call) {
  n <- length(rr)
  if (n < 10L || is.unsorted(rr)) return(invisible())
  step <- stats::median(diff(rr))
  span <- rr[[n]] - rr[[1L]]
  if (!(span > 10 * step)) return(invisible())
  warn_pellandro(sprintf(paste0(
    "`x` never decreases: its %d values span %s, %s times their typical ",
    "(median) step of %s. It looks like the times of events rather than ",
    "the intervals between them; if these are times, fit the intervals, ",
    "`diff(x)`."),
    n, format(span, digits = 4),
    if (step > 0) format(span / step, digits = 3) else "infinitely many",
    format(step, digits = 3)),
    "event_times", call)
}

# The share of intervals the gate may leave out of the likelihood before
# the fit warns that it rests on a part of the series only. On clean series
# the default gate leaves out well under 1% (0.4% of interval_series); a
# Poisson process loses about 60%.
gate_coverage <- 0.2

# Checks of the search ---------------------------------------------------------

# A bound of the search given in `...` (`lower` or `upper`, on the log scale
# of the user's unit): a number for every free parameter, or one for all,
# free of NA; named, it names the free parameters and is put in their order.
# A lower bound of Inf or an upper bound of -Inf leaves nothing to search.
check_bound <- function(b, side, free, call) {
  n <- length(free)
  what <- sprintf(
    "a number or a numeric vector of length %d (log-scale bounds of %s)", n,
    paste(free, collapse = ", "))
  if (!is.numeric(b) || is.object(b)) {
    arg_error(call, side, what, describe(b), "type")
  }
  if (length(b) != 1L && length(b) != n) {
    arg_error(call, side, what, sprintf("of length %d", length(b)), "length")
  }
  if (anyNA(b)) {
    arg_error(call, side, "free of NA", first_bad(b, is.na(b), "NA"),
              "missing")
  }
  if (!is.null(names(b))) {
    if (length(b) != n || anyDuplicated(names(b)) ||
        !setequal(names(b), free)) {
      arg_error(call, side,
                sprintf("named by the free parameters (%s) if named",
                        paste(free, collapse = ", ")),
                sprintf("named %s",
                        paste0("\"", names(b), "\"", collapse = ", ")),
                "value")
    }
    b <- b[free]
  }
  bad <- if (side == "lower") b == Inf else b == -Inf
  if (any(bad)) {
    arg_error(call, side,
              if (side == "lower") "below Inf" else "above -Inf",
              first_bad(b, bad, if (side == "lower") "Inf" else "-Inf"),
              "value")
  }
  b
}

# The box of the search, the bounds given in `...` (`given` the names of
# `...`) or the default ones: no lower bound above its upper one. `shift`
# takes the box from the internal unit back to the user's.
check_box <- function(box, shift, free, given, call) {
  n <- length(free)
  lo <- rep_len(box$lower, n)
  up <- rep_len(box$upper, n)
  bad <- which(lo > up)
  if (!length(bad)) return(invisible())
  k <- bad[1L]
  user <- function(v) format(v[k] + shift[[k]], digits = 7)
  has <- c("lower", "upper") %in% given
  if (all(has)) {
    arg_error(call, "lower", "at most `upper` for every free parameter",
              sprintf("%s > %s for %s", user(lo), user(up), free[k]), "value")
  } else if (has[1L]) {
    arg_error(call, "lower", sprintf(
      "at most the upper bound of the search for every free parameter (%s for %s; give `upper` too)",
      user(up), free[k]), user(lo), "value")
  } else {
    arg_error(call, "upper", sprintf(
      "at least the lower bound of the search for every free parameter (%s for %s; give `lower` too)",
      user(lo), free[k]), user(up), "value")
  }
}

# The gate multiplier's cap (see gate_control()).
gate_cap <- 1e10

# A gate that puts every interval at its cap leaves a likelihood that does
# not depend on the parameters: the capped noise swamps both components
# (unless the noise is held at zero, where the gate has nothing to inflate).
check_gate_leaves_something <- function(gate_multiplier, gate, p, rr, call) {
  if (!(p[["noise_rate"]] > 0) || !all(gate_multiplier >= gate_cap)) {
    return(invisible())
  }
  n <- length(gate_multiplier)
  stop_pellandro(sprintf(paste0(
    "%s: the gate leaves nothing to fit: it puts all %d intervals (100%%) ",
    "at its cap (a noise multiplier of %s; %s), so their noise swamps both ",
    "components and the likelihood does not depend on the parameters. ",
    "Give gate_control() a larger `scale` (the relative change at which ",
    "the multiplier reaches 2, now %s), or turn the gate off with ",
    "`gate_control(scale = Inf)`."),
    call_label(call), n, format(gate_cap),
    if (gate$cut == Inf) "the cut admits them all" else
      sprintf("all at or above the cut of %s", format(gate$cut)),
    format(gate$scale)), "gate", call = call)
}

# The convergence code of a fit whose search did not leave its start on a
# flat likelihood (optim() itself uses 0, 1, 10, 51 and 52).
flat_code <- 2L

# Log-likelihood differences below this count as none, on a series of n
# intervals.
flat_tolerance <- function(n) 1e-6 * n

# Whether the search of a start (a run of run_start()) ended where it began
# on a flat likelihood: the maximum no better than the start, and a step of
# 0.1 either way on the log scale of every free parameter changing the
# log-likelihood (`loglik`, of the log-scale parameters) by less than the
# tolerance. A start at the maximum of an ordinary likelihood fails the
# second test.
flat_at <- function(run, loglik, n) {
  tol <- flat_tolerance(n)
  if (!length(run$theta) || !is.finite(run$LL_start) ||
      !(abs(run$LL_star - run$LL_start) <= tol)) {
    return(FALSE)
  }
  l0 <- run$LL_star
  for (k in seq_along(run$theta)) {
    for (step in c(-0.1, 0.1)) {
      theta <- run$theta
      theta[k] <- theta[k] + step
      v <- loglik(theta)
      if (!is.finite(v) || !(abs(v - l0) <= tol)) return(FALSE)
    }
  }
  TRUE
}

# What the gate does to a series, as a sentence: the intervals at its cap
# and those it leaves out of the likelihood (`used`, from
# admitted_intervals(), which admits every interval when fewer than two are
# below the cut).
gate_share <- function(gate_multiplier, used, gate) {
  n <- length(gate_multiplier)
  pct <- function(k) format(100 * k / n, digits = 3)
  capped <- sum(gate_multiplier >= gate_cap)
  out <- sum(!used)
  above <- sum(!(gate_multiplier < gate$cut))
  sprintf(paste0(
    "The gate puts %d of the %d intervals (%s%%) at its cap (a noise ",
    "multiplier of %s) and leaves %d (%s%%) out of the likelihood%s; if ",
    "that is what flattens it, give gate_control() a larger `scale` (now ",
    "%s)."),
    capped, n, pct(capped), format(gate_cap), out, pct(out),
    if (!out && above >= n - 1L && above > 0L) sprintf(paste0(
      " (%d are at or above the cut of %s, so all enter with their ",
      "inflated noise)"), above, format(gate$cut)) else "",
    format(gate$scale))
}
