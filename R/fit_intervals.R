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
#' replace these. With `starts > 1` the further starts spread over a factor
#' of 10 either way on the log scale around the first, on a fixed
#' quasi-random design, so a fit is reproducible without a seed; the start
#' with the highest maximum wins.
#'
#' The profile likelihood can have local maxima at the edge of the
#' parameter space, where one component all but vanishes (its decay rate
#' near zero and the other variances large); a single start can end there
#' and report convergence. The default of four starts guards against that
#' at four times the cost of one (a fraction of a second for a few thousand
#' intervals); `starts = 1` gives the single search from the first start.
#'
#' @section Exchanging the components:
#' The likelihood does not change when `X_p` and `X_s` exchange their roles
#' (see [interval_loglik()]), so every fit has a twin with the same
#' likelihood. When all four parameters are free, `fit_intervals()` reports
#' the one with `kappa_p >= kappa_s` (`X_p` the faster component); with
#' fixed parameters the twin is not in the search space and nothing is
#' exchanged.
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
#' @param starts Number of starting points, a whole number of at least 1.
#' @param ... Further arguments to [stats::optim()], for example
#'   `control = list(maxit = 500)`; they act on the log-scale parameters.
#' @return An object of class `pellandro_interval_fit`, a list with
#'   \describe{
#'   \item{`coefficients`}{the four parameters, estimated or fixed;}
#'   \item{`free`}{the names of the estimated parameters;}
#'   \item{`se`, `vcov`}{standard errors and covariance matrix of the
#'     parameters (`NA` for fixed ones or when the Hessian is not positive
#'     definite);}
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
#'   \item{`gate`, `method`, `call`}{the settings of the fit.}
#'   }
#'   Methods: `print()`, `summary()`, `coef()`, `vcov()`, `logLik()` (and so
#'   `AIC()` and `BIC()`), `nobs()`, `residuals()` (standardised
#'   innovations), `fitted()` (implied intervals) and `plot()`.
#' @seealso [interval_loglik()], [simulate_intervals()],
#'   [fit_intervals_many()], [plot.pellandro_interval_fit()].
#' @examples
#' fit <- fit_intervals(interval_series)
#' fit
#' summary(fit)
#' AIC(fit)
#' # Hold the noise fixed and try three starts.
#' fit_intervals(interval_series, fixed = c(noise_rate = 0.02), starts = 3)
#' @export
fit_intervals <- function(rr, start = NULL, fixed = NULL, gate = gate_control(),
                          method = "L-BFGS-B", starts = 4L, ...) {
  call <- sys.call()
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
  check_whole(starts, "starts", call, lower = 1L)

  free <- setdiff(interval_param_names, names(fixed))
  scale <- natural_scale(rr)
  p0 <- default_start(rr)
  p0[names(start)] <- start
  p0[names(fixed)] <- fixed
  to_params <- function(theta) {
    p <- p0
    p[free] <- exp(theta)
    p
  }
  nll <- function(theta) {
    v <- evaluate_intervals(rr, to_params(theta), gate, FALSE)$LL_star
    if (is.finite(v)) -v else failed_value
  }
  theta0 <- log(p0[free])
  failed_value <- 1e10

  dots <- list(...)
  if (method == "L-BFGS-B") {
    if (is.null(dots$lower)) dots$lower <- log(scale[free]) - log(1e8)
    if (is.null(dots$upper)) dots$upper <- log(scale[free]) + log(1e8)
  }
  runs <- lapply(seq_len(starts), function(k) {
    theta <- theta0 + log(10) * (2 * quasi_random(k - 1L, length(free)) - 1)
    if (method == "L-BFGS-B") {
      theta <- pmin(pmax(theta, dots$lower), dots$upper)
    }
    run_start(theta, nll, free, method, dots)
  })
  starts_table <- start_table(runs, free)
  ok <- which(vapply(runs, function(r) is.null(r$error), logical(1)))
  if (!length(ok)) {
    stop_pellandro(fit_failure_message(runs, to_params, starts), "fit", call)
  }
  best <- runs[[ok[which.max(vapply(runs[ok], function(r) r$LL_star,
                                    numeric(1)))]]]
  if (best$convergence != 0L) {
    warn_pellandro(sprintf(paste0(
      "The optimiser did not converge (%s code %d%s); the estimates may not ",
      "be at the maximum. Try more `starts` or a larger `control$maxit`."),
      method, best$convergence,
      if (nzchar(best$message)) paste0(": ", best$message) else ""),
      "convergence", call)
  }
  params <- to_params(best$theta)
  if (length(free) == 4L && params[["kappa_p"]] < params[["kappa_s"]]) {
    # The exchanged parameter set has the same likelihood; reporting the one
    # with the faster X_p keeps fits of different series comparable.
    params <- swap_components(params)
    best$theta <- log(params)
  }
  ev <- evaluate_intervals(rr, params, gate, TRUE)
  cov <- hessian_vcov(best$theta, nll, params, free)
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
    message = best$message, counts = best$counts, gate = gate,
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

start_table <- function(runs, free) {
  vals <- do.call(rbind, lapply(runs, function(r) exp(r$theta_start)))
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
                   "(%s), %s. Give other `start` values or use `starts` > 1."),
            at, runs[[1L]]$error)
  } else {
    sprintf(paste0("The interval model cannot be fitted: all %d starts ",
                   "failed (the first at %s: %s)."), starts, at,
            runs[[1L]]$error)
  }
}

# Covariance of the parameters from the numerical Hessian of the negative
# profile log-likelihood on the log scale; the delta method carries it back
# (d p / d theta = p).
hessian_vcov <- function(theta, nll, params, free) {
  vc <- matrix(NA_real_, 4L, 4L,
               dimnames = list(interval_param_names, interval_param_names))
  se <- stats::setNames(rep(NA_real_, 4L), interval_param_names)
  if (!length(free)) return(list(vcov = vc, se = se))
  h <- tryCatch(stats::optimHess(theta, nll), error = function(e) NULL)
  inv <- if (!is.null(h) && all(is.finite(h))) {
    tryCatch(solve(h), error = function(e) NULL)
  }
  if (is.null(inv) || any(!is.finite(diag(inv))) || any(diag(inv) <= 0)) {
    return(list(vcov = vc, se = se))
  }
  jac <- params[free]
  vc[free, free] <- inv * outer(jac, jac)
  se[free] <- sqrt(diag(vc)[free])
  list(vcov = vc, se = se)
}

# Methods ----------------------------------------------------------------------

#' @export
print.pellandro_interval_fit <- function(x, digits = 4L, ...) {
  cat("Interval model fit\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  tab <- rbind(Estimate = x$coefficients, `Std. Error` = x$se)
  print(signif(tab, digits), na.print = "")
  fixed <- setdiff(interval_param_names, x$free)
  if (length(fixed)) cat("Fixed: ", paste(fixed, collapse = ", "), "\n",
                         sep = "")
  cat(sprintf("\nnu0 = %s, sig2 = %s\n", format(x$nu0, digits = digits),
              format(x$sig2, digits = digits)))
  cat(sprintf("log-likelihood = %s (LL_star = %s) on %d of %d intervals\n",
              format(x$loglik, digits = digits + 3L),
              format(x$LL_star, digits = digits + 3L), x$n_used, x$n))
  if (x$convergence != 0L) {
    cat(sprintf("The optimiser did not converge (code %d%s).\n",
                x$convergence,
                if (nzchar(x$message)) paste0(": ", x$message) else ""))
  }
  invisible(x)
}

#' @export
summary.pellandro_interval_fit <- function(object, ...) {
  est <- object$coefficients
  se <- object$se
  se_log <- se / est
  q <- stats::qnorm(0.975)
  tab <- rbind(
    cbind(Estimate = est, `Std. Error` = se, `2.5 %` = est * exp(-q * se_log),
          `97.5 %` = est * exp(q * se_log)),
    nu0 = c(object$nu0, object$se_nu0, object$nu0 - q * object$se_nu0,
            object$nu0 + q * object$se_nu0))
  structure(list(
    coefficients = tab, fixed = setdiff(interval_param_names, object$free),
    nu0 = object$nu0, sig2 = object$sig2, loglik = object$loglik,
    LL_star = object$LL_star, aic = stats::AIC(object),
    bic = stats::BIC(object), n = object$n, n_used = object$n_used,
    convergence = object$convergence, message = object$message,
    starts = object$starts, call = object$call,
    innovations = summary(object$states$std_innov)
  ), class = "summary.pellandro_interval_fit")
}

#' @export
print.summary.pellandro_interval_fit <- function(x, digits = 4L, ...) {
  cat("Interval model fit\n")
  cat("Call: ", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat("Parameters (intervals from the log scale; nu0 asymptotic):\n")
  print(signif(x$coefficients, digits), na.print = "")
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
  cat("\nStandardised innovations:\n")
  print(signif(x$innovations, digits))
  invisible(x)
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
  type <- match.arg(type)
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
    graphics::legend("topright", c("X_s", "X_p"), bty = "n",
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
  }
  invisible(x)
}
