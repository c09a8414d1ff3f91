# The maximum-likelihood fit of the interval model (see intervals.R for the
# model, its checks and the glossary) and the methods of the fit.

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
#' By default the decay rates start at `0.5 / mean(rr)` for `kappa_p` and
#' `0.05 / mean(rr)` for `kappa_s` (a fast and a slow component), with
#' `var_ratio = 1` and `noise_rate = mean(rr) / 10`. Values in `start`
#' replace these. With `n_starts > 1` the further starts spread over a factor
#' of 10 either way on the log scale around the first, on a fixed
#' quasi-random design, so a fit is reproducible without a seed; the start
#' with the highest maximum wins.
#'
#' The profile likelihood can have local maxima at the edge of the
#' parameter space, where one component all but vanishes (its decay rate
#' near zero and the other variances large); a single start can end there
#' and report convergence. The default of four starts guards against that
#' at four times the cost of one (a fraction of a second for a few thousand
#' intervals); `n_starts = 1` gives the single search from the first start.
#'
#' @section Progress:
#' The fit reports its progress through the progressr package: one step per
#' start, with a message at every evaluation of the likelihood by the
#' optimiser (at most five a second) and while the standard errors are
#' computed. Nothing is shown unless a handler is set, for example
#' `progressr::with_progress(fit_intervals(rr))`.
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
#' `LL_star` of the starts.
#'
#' @section Units:
#' The fit does not depend on the time unit of the intervals: fitting
#' `c * rr` gives `kappa_p / c`, `kappa_s / c`, `nu0 / c`, `noise_rate * c`,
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
#' keep their plain noise: on clean simulated series the default's
#' estimates are those of no gate to within 3% of the truth, and with 1% of
#' mis-detected events its mean `kappa_p` is 0.84 to 1.14 of the truth
#' against 0.48 to 0.54 for the former default (`scale = 1, power = 2`),
#' which also doubled the noise estimate on clean series. See
#' [gate_control()] for the table, what limits the estimate of `noise_rate`
#' on series of a few thousand intervals, and when to turn the gate off
#' (`gate = gate_control(scale = Inf)`).
#'
#' @section Failures:
#' A start at which the likelihood cannot be evaluated (the model cannot
#' be fitted there) is reported and skipped; when every start fails,
#' `fit_intervals()` stops with an error of class
#' `pellandro_error_fit`. When the optimiser reports no convergence for the
#' winning start, a warning of class `pellandro_warning_convergence` is
#' given and the fit records it (see `$convergence` and `print()`).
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
#'   scale of each parameter (`1 / mean(rr)` for the decay rates, 1 for
#'   `var_ratio`, `mean(rr)` for `noise_rate`), unless `lower` and `upper`
#'   are given in `...`.
#' @param n_starts Number of starting points, a whole number of at least 1.
#' @param ... Further arguments to [stats::optim()], for example
#'   `control = list(maxit = 500)`; they act on the log-scale parameters.
#' @param starts Former name of `n_starts` (the name [fit_hmm()] uses too);
#'   it still works, with a warning of class `pellandro_warning_deprecated`.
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
#'     sum(rr))`: the long-run variance of the rate `nu0 + X_s - X_p` and
#'     its noise over the time the series spans;}
#'   \item{`LL_star`}{the maximised profile log-likelihood;}
#'   \item{`loglik`}{the full Gaussian log-likelihood,
#'     `LL_star - (n_used / 2) * (1 + log(2 * pi))`;}
#'   \item{`n`, `n_used`}{the number of intervals and of intervals in the
#'     likelihood (see [gate_control()]);}
#'   \item{`states`}{a data frame with one row per interval: `time` (the
#'     cumulative sum of the intervals), `rr`, the diagnostics of
#'     [interval_loglik()] and `used` (whether the interval enters the
#'     likelihood);}
#'   \item{`starts`}{a data frame with one row per start: the start values,
#'     the log-likelihood there, the maximum reached, the optimiser's code
#'     and any error;}
#'   \item{`convergence`, `message`, `counts`}{what [stats::optim()]
#'     reported for the winning start;}
#'   \item{`boundary`}{what is at the edge of the parameter space, as
#'     phrases ("kappa_p at the upper bound of the search", ...), or
#'     `character(0)` for an interior fit (see "Boundary fits");}
#'   \item{`gate`, `method`, `call`}{the settings of the fit.}
#'   }
#'   Methods: `print()`, `summary()`, `coef()`, `vcov()`, `confint()` (the
#'   intervals of `summary()`, see [confint.pellandro_interval_fit()]),
#'   `logLik()` (and so
#'   `AIC()` and `BIC()`), `nobs()`, `residuals()` (standardised
#'   innovations), `fitted()` (implied intervals), `plot()`,
#'   `as.data.frame()` (the `states` table), and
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
fit_intervals <- function(rr, start = NULL, fixed = NULL, gate = gate_control(),
                          method = "L-BFGS-B", n_starts = 4L, ..., starts) {
  call <- sys.call()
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
  check_supplied(missing(rr), "rr", call, "the series of intervals")
  rr <- check_rr(rr, "rr", call)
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
    if (!is.null(dots[[side]])) box[[side]] <- dots[[side]] - shift
  }
  if (method == "L-BFGS-B") {
    dots$lower <- box$lower
    dots$upper <- box$upper
  }
  runs <- lapply(seq_len(n_starts), function(k) {
    at_start <<- k
    evaluations <<- 0L
    theta <- theta0 + log(10) * (2 * quasi_random(k - 1L, length(free)) - 1)
    if (method == "L-BFGS-B") {
      theta <- pmin(pmax(theta, dots$lower), dots$upper)
    }
    run <- run_start(theta, nll, free, method, dots)
    progress_step(progress, 1, sprintf(
      "interval fit: start %d of %d done after %d evaluations", k, n_starts,
      evaluations), flush = TRUE)
    run
  })
  starts_table <- start_table(runs, free, to_user_params)
  ok <- which(vapply(runs, function(r) is.null(r$error), logical(1)))
  if (!length(ok)) {
    stop_pellandro(fit_failure_message(runs, to_user_params, n_starts), "fit",
                   call)
  }
  best <- runs[[ok[which.max(vapply(runs[ok], function(r) r$LL_star,
                                    numeric(1)))]]]
  if (best$convergence != 0L) {
    warn_pellandro(sprintf(paste0(
      "The optimiser did not converge (%s code %d%s); the estimates may not ",
      "be at the maximum. Try more `n_starts` or a larger `control$maxit`."),
      method, best$convergence,
      if (nzchar(best$message)) paste0(": ", best$message) else ""),
      "convergence", call)
  }
  pint <- to_params(best$theta)
  ev <- evaluate_internal(ri, pint, gate, TRUE)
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
  cov <- hessian_vcov(theta, nll, params, free, edge$held)
  ev <- from_internal_result(ev, u)
  used <- admitted_intervals(ev$gate_multiplier, gate$cut)
  n_used <- sum(used)
  diag_names <- c("X_p", "X_s", "X_p_var", "X_s_var", "implied_rr",
                  "std_innov", "innovations_diagnostic", "gate_multiplier")
  states <- data.frame(time = cumsum(rr), rr = rr, ev[diag_names],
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
    n = length(rr), n_used = n_used, states = states,
    starts = starts_table, convergence = best$convergence,
    boundary = edge$labels, message = best$message, counts = best$counts, gate = gate,
    method = method, call = call
  ), class = "pellandro_interval_fit")
}

# The same model with the roles of the two components exchanged.
swap_components <- function(p) {
  c(kappa_p = p[["kappa_s"]], kappa_s = p[["kappa_p"]],
    var_ratio = 1 / p[["var_ratio"]],
    noise_rate = p[["noise_rate"]] / p[["var_ratio"]])
}

# Natural scale of each parameter: decay rates per mean interval, noise per
# unit of time in units of sig2.
natural_scale <- function(rr) {
  m <- mean(rr)
  c(kappa_p = 1 / m, kappa_s = 1 / m, var_ratio = 1, noise_rate = m)
}

default_start <- function(rr) {
  natural_scale(rr) * c(0.5, 0.05, 1, 0.1)
}

# Point k (k = 0, 1, ...) of a d-dimensional Halton sequence, shifted so that
# point 0 is the centre of the cube.
quasi_random <- function(k, d) {
  primes <- c(2, 3, 5, 7)[seq_len(d)]
  vapply(primes, function(b) {
    i <- k
    f <- 1
    r <- 0
    while (i > 0) {
      f <- f / b
      r <- r + f * (i %% b)
      i <- i %/% b
    }
    (r + 0.5) %% 1
  }, numeric(1))
}

run_start <- function(theta, nll, free, method, dots) {
  out <- list(theta_start = theta, LL_start = NA_real_, theta = theta,
              LL_star = NA_real_, convergence = NA_integer_, message = "",
              counts = c(`function` = NA_integer_, gradient = NA_integer_),
              error = NULL)
  if (!length(free)) {
    v <- -nll(theta)
    out$LL_start <- out$LL_star <- if (v > -1e10) v else -Inf
    out$convergence <- 0L
    out$counts[] <- 0L
    if (!is.finite(out$LL_star)) {
      out$error <- "the likelihood cannot be evaluated"
    }
    return(out)
  }
  v0 <- nll(theta)
  out$LL_start <- if (v0 < 1e10) -v0 else -Inf
  if (!is.finite(out$LL_start)) {
    out$error <- "the likelihood cannot be evaluated"
    return(out)
  }
  res <- tryCatch(
    do.call(stats::optim, c(list(par = theta, fn = nll, method = method),
                            dots)),
    error = function(e) e
  )
  if (inherits(res, "error")) {
    out$error <- paste("the optimiser failed:", conditionMessage(res))
    return(out)
  }
  if (!(res$value < 1e10)) {
    out$error <- "the optimiser ended where the likelihood cannot be evaluated"
    return(out)
  }
  out$theta <- res$par
  out$LL_star <- -res$value
  out$convergence <- as.integer(res$convergence)
  out$message <- if (is.null(res$message)) "" else res$message
  out$counts <- res$counts
  out
}

# f, with each value kept by the exact bits of its argument (a numeric
# vector): the search asks for many points twice. Its first step repeats
# the start value, and where a parameter sits at a bound of L-BFGS-B, the
# numerical gradient's step towards the bound lands on the point itself (on
# a series whose fit lies at the edge, 168 of 392 evaluations). The
# log-likelihood is a function of the parameters alone, so the values, and
# with them the path of the search, are those of evaluating every time.
remember_by_bits <- function(f) {
  known <- new.env(hash = TRUE, parent = emptyenv())
  function(theta) {
    key <- paste(c("at", sprintf("%a", theta)), collapse = " ")
    v <- known[[key]]
    if (is.null(v)) {
      v <- f(theta)
      assign(key, v, envir = known)
    }
    v
  }
}

start_table <- function(runs, free, to_user_params) {
  vals <- do.call(rbind, lapply(runs, function(r) {
    to_user_params(r$theta_start)[free]
  }))
  if (is.null(vals) || !length(free)) {
    vals <- matrix(numeric(), length(runs), 0L)
  }
  colnames(vals) <- free
  data.frame(start = seq_along(runs), vals,
             LL_start = vapply(runs, function(r) r$LL_start, numeric(1)),
             LL_star = vapply(runs, function(r) r$LL_star, numeric(1)),
             convergence = vapply(runs, function(r) r$convergence,
                                  integer(1)),
             error = vapply(runs, function(r) {
               if (is.null(r$error)) NA_character_ else r$error
             }, character(1)),
             row.names = NULL, check.names = FALSE)
}

fit_failure_message <- function(runs, to_params, starts) {
  p <- to_params(runs[[1L]]$theta_start)
  at <- paste(names(p), vapply(p, format, "", digits = 4), sep = " = ",
              collapse = ", ")
  if (starts == 1L) {
    sprintf(paste0("The interval model cannot be fitted: at the start values ",
                   "(%s), %s. Give other `start` values or use `n_starts` > 1."),
            at, runs[[1L]]$error)
  } else {
    sprintf(paste0("The interval model cannot be fitted: all %d starts ",
                   "failed (the first at %s: %s)."), starts, at,
            runs[[1L]]$error)
  }
}

# Covariance of the parameters from the numerical Hessian of the negative
# profile log-likelihood on the log scale (which does not depend on the
# unit); the delta method carries it back (d p / d theta = p). Parameters in
# `held` (at the edge of the parameter space, where the likelihood is flat)
# get no standard error, and the Hessian is taken over the others with them
# held where they are.
hessian_vcov <- function(theta, nll, params, free, held = character()) {
  vc <- matrix(NA_real_, 4L, 4L,
               dimnames = list(interval_param_names, interval_param_names))
  se <- stats::setNames(rep(NA_real_, 4L), interval_param_names)
  names(theta) <- free
  inner <- setdiff(free, held)
  if (!length(inner)) return(list(vcov = vc, se = se))
  sub <- function(t) {
    full <- theta
    full[inner] <- t
    nll(full)
  }
  h <- tryCatch(stats::optimHess(theta[inner], sub), error = function(e) NULL)
  inv <- if (!is.null(h) && all(is.finite(h))) {
    tryCatch(solve(h), error = function(e) NULL)
  }
  if (is.null(inv) || any(!is.finite(diag(inv))) || any(diag(inv) <= 0)) {
    return(list(vcov = vc, se = se))
  }
  jac <- params[inner]
  vc[inner, inner] <- inv * outer(jac, jac)
  se[inner] <- sqrt(diag(vc)[inner])
  list(vcov = vc, se = se)
}

# The edge of the parameter space -------------------------------------------
# Where the profile likelihood is largest at the edge, the optimiser stops
# at a point where some parameters no longer matter; their standard errors
# are not defined. In the internal unit (intervals near 1), the edges are:
#   - a free parameter at (or beyond) a bound of the search (L-BFGS-B's box,
#     or the default range of 1e8 either way of the natural scale for the
#     other methods);
#   - a component whose variance vanishes: its share of the variance of the
#     observation over one mean interval below 1e-6 (a very fast component
#     too, whose integral over an interval averages out);
#   - the noise dominating: both components vanish; or the noise vanishing;
#   - a decay rate that vanishes: the component keeps a correlation above
#     0.999 across the whole series, a constant level;
#   - sig2 at the floor of the computation.
# Returns the labels and the free parameters whose standard errors are
# undefined there.
boundary_of <- function(p, free, ri, sig2, theta, box) {
  labels <- character()
  held <- character()
  add <- function(label, pars) {
    labels <<- c(labels, label)
    held <<- union(held, intersect(pars, free))
  }
  if (!is.finite(sig2) || sig2 <= 1e-12 * (1 + 1e-9)) {
    add("sig2 at the floor of the computation", interval_param_names)
  }
  if (length(free)) {
    lower <- rep_len(box$lower, length(free))
    upper <- rep_len(box$upper, length(free))
    tol <- 1e-3
    for (k in seq_along(free)) {
      if (theta[k] <= lower[k] + tol) {
        add(sprintf("%s at the lower bound of the search", free[k]), free[k])
      } else if (theta[k] >= upper[k] - tol) {
        add(sprintf("%s at the upper bound of the search", free[k]), free[k])
      }
    }
  }
  r <- mean(ri)
  # Variance of the integral over a time r of a mean-reverting component of
  # decay rate k and stationary variance 1; r^2 as k vanishes.
  q <- function(k) {
    x <- k * r
    if (x < 1e-4) r^2 * (1 - x / 3) else 2 * (x - 1 + exp(-x)) / k^2
  }
  v <- c(X_p = p[["var_ratio"]] * q(p[["kappa_p"]]), X_s = q(p[["kappa_s"]]),
         noise = p[["noise_rate"]] * r)
  share <- v / sum(v)
  if (all(is.finite(share))) {
    if (share[["X_p"]] < 1e-6 && share[["X_s"]] < 1e-6) {
      add("the noise dominates (both components vanish)", interval_param_names)
    } else {
      if (share[["X_p"]] < 1e-6) {
        add("the variance of X_p vanishes", c("kappa_p", "var_ratio"))
      }
      if (share[["X_s"]] < 1e-6) {
        add("the variance of X_s vanishes",
            c("kappa_s", "var_ratio", "noise_rate"))
      }
    }
    if (share[["noise"]] < 1e-6 && "noise_rate" %in% free) {
      add("the noise vanishes", "noise_rate")
    }
  }
  span <- sum(ri)
  for (k in c("kappa_p", "kappa_s")) {
    if (k %in% free && p[[k]] * span < 1e-3 &&
        !any(startsWith(labels, k))) {
      add(sprintf("%s vanishes (%s is constant over the series)", k,
                  if (k == "kappa_p") "X_p" else "X_s"), k)
    }
  }
  list(labels = labels, held = intersect(interval_param_names, held))
}

# Methods ----------------------------------------------------------------------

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
  cat(sprintf("log-likelihood = %s (LL_star = %s) on %d of %d intervals\n",
              format(x$loglik, digits = digits + 3L),
              format(x$LL_star, digits = digits + 3L), x$n_used, x$n))
  print_edge(x$boundary)
  if (x$convergence != 0L) {
    cat(sprintf("The optimiser did not converge (code %d%s).\n",
                x$convergence,
                if (nzchar(x$message)) paste0(": ", x$message) else ""))
  }
  invisible(x)
}

print_edge <- function(boundary) {
  if (length(boundary)) {
    cat("Boundary fit, at the edge of the parameter space: ",
        paste(boundary, collapse = "; "), "\n", sep = "")
  }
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
    convergence = object$convergence, boundary = object$boundary,
    message = object$message, starts = object$starts, call = object$call,
    innovations = summary(object$states$std_innov)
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
  cat(sprintf("Intervals: %d, in the likelihood: %d\n", x$n, x$n_used))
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
  a <- (1 - level) / 2
  q <- stats::qnorm(1 - a)
  est <- object$coefficients
  se_log <- object$se / est
  lims <- rbind(cbind(est * exp(-q * se_log), est * exp(q * se_log)),
                nu0 = c(object$nu0 - q * object$se_nu0,
                        object$nu0 + q * object$se_nu0))
  pct <- paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                      digits = 3), "%")
  dimnames(lims) <- list(all_parm, pct)
  lims[parm, , drop = FALSE]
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
  if (type == "standardised") object$states$std_innov else
    object$states$innovations_diagnostic
}

#' @export
fitted.pellandro_interval_fit <- function(object, ...) object$states$implied_rr

#' Diagnostic plots of an interval model fit
#'
#' Up to three panels against time (the cumulative sum of the intervals):
#' the series with the intervals implied by the filtered state; the two
#' filtered components with bands of two standard deviations; and the
#' standardised innovations, with the intervals whose noise the gate at
#' least doubled marked in orange and those left out of the likelihood
#' marked by crosses.
#'
#' @param x A fit from [fit_intervals()].
#' @param which Panels to draw, a subset of `1:3`.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' fit <- fit_intervals(interval_series)
#' plot(fit)
#' @importFrom graphics plot
#' @export
plot.pellandro_interval_fit <- function(x, which = 1:3, ...) {
  if (!is.numeric(which) || !length(which) || !all(which %in% 1:3)) {
    arg_error(sys.call(), "which", "a subset of 1:3", describe(which),
              if (is_scalar_na(which) || is.numeric(which) && anyNA(which))
                "missing" else if (!is.numeric(which)) "type" else
                  if (!length(which)) "length" else "value")
  }
  s <- x$states
  old <- graphics::par(mfrow = c(length(which), 1L),
                       mar = c(4, 4, 1.5, 1))
  on.exit(graphics::par(old), add = TRUE)
  if (1 %in% which) {
    graphics::plot(s$time, s$rr, pch = 20, cex = 0.4, col = "grey40",
                   xlab = "time", ylab = "interval",
                   main = "Intervals and implied intervals", ...)
    graphics::lines(s$time, s$implied_rr, col = "steelblue")
    graphics::legend("topright", c("observed", "implied"), bty = "n",
                     col = c("grey40", "steelblue"), pch = c(20, NA),
                     lty = c(NA, 1), cex = 0.8)
  }
  if (2 %in% which) {
    band <- function(m, v) cbind(m - 2 * sqrt(pmax(v, 0)),
                                 m + 2 * sqrt(pmax(v, 0)))
    bp <- band(s$X_p, s$X_p_var)
    bs <- band(s$X_s, s$X_s_var)
    graphics::plot(range(s$time), range(bp, bs, finite = TRUE), type = "n",
                   xlab = "time", ylab = "component",
                   main = "Filtered components", ...)
    graphics::polygon(c(s$time, rev(s$time)), c(bs[, 1], rev(bs[, 2])),
                      col = grDevices::adjustcolor("darkgreen", 0.2),
                      border = NA)
    graphics::polygon(c(s$time, rev(s$time)), c(bp[, 1], rev(bp[, 2])),
                      col = grDevices::adjustcolor("firebrick", 0.2),
                      border = NA)
    graphics::lines(s$time, s$X_s, col = "darkgreen")
    graphics::lines(s$time, s$X_p, col = "firebrick")
    graphics::legend("topright", c("X_s (slow) +- 2 sd", "X_p (fast) +- 2 sd"),
                     bty = "n",
                     col = c("darkgreen", "firebrick"), lwd = 1, cex = 0.8)
  }
  if (3 %in% which) {
    gated <- s$gate_multiplier >= 2
    graphics::plot(s$time, s$std_innov, pch = 20, cex = 0.4, col = "grey30",
                   xlab = "time", ylab = "standardised innovation",
                   main = "Standardised innovations", ...)
    graphics::abline(h = c(-2, 0, 2), lty = c(3, 1, 3), col = "grey60")
    graphics::points(s$time[gated], s$std_innov[gated], pch = 20, cex = 0.7,
                     col = "darkorange")
    graphics::points(s$time[!s$used], s$std_innov[!s$used], pch = 4,
                     col = "red")
    graphics::legend("topright", bg = "white", cex = 0.8,
                     c("innovation", "noise inflated by the gate (x2 or more)",
                       "left out of the likelihood (gate cut)", "+-2"),
                     pch = c(20, 20, 4, NA), lty = c(NA, NA, NA, 3),
                     col = c("grey30", "darkorange", "red", "grey60"))
  }
  invisible(x)
}
