#' Simulate a series of intervals from the interval model
#'
#' Draws `n` consecutive intervals from the interval state-space model read
#' as a generative process. Two independent zero-mean mean-reverting
#' (Ornstein-Uhlenbeck) components run in continuous time: `X_p` with decay
#' rate `kappa_p` and stationary variance `var_ratio * sig2`, and `X_s` with
#' decay rate `kappa_s` and stationary variance `sig2`. Both start from their
#' stationary distributions. The rate `nu0 + X_s - X_p` is integrated over
#' time, and an interval ends when the integral since the end of the previous
#' interval reaches one.
#'
#' @section How the noise enters:
#' The integrated rate carries an added Brownian motion with variance
#' `noise_rate * sig2` per unit of time:
#' \deqn{N(t) = \int_0^t (\nu_0 + X_s(u) - X_p(u))\,du + \sqrt{\mathrm{noise\_rate}\cdot\mathrm{sig2}}\; W(t),}{N(t) = integral of (nu0 + X_s - X_p) + sqrt(noise_rate * sig2) W(t),}
#' and interval `i` ends at the first time `N` reaches `i`. Over an
#' interval of length `r` the noise therefore adds a Gaussian term of
#' variance `noise_rate * sig2 * r`, which is the observation noise of the
#' model that [fit_intervals()] fits (with every gate multiplier equal to
#' one). With `noise_rate = 0` the intervals are set by the two components
#' alone. The fitted model conditions on the observed interval lengths and
#' so treats this first-passage scheme as Gaussian; the approximation is
#' good while `nu0` is large compared with the spread of `X_s - X_p`.
#'
#' @section Time grid:
#' The components are simulated exactly on a grid of step `dt`: the value at
#' the end of each step and its integral over the step are drawn jointly
#' from their exact Gaussian distribution given the value at the start, so
#' the integrated rate is exact at every grid point. Within a step the
#' integral is interpolated linearly to place the end of an interval, which
#' is the only discretisation; the default step is a hundredth of the mean
#' interval `1 / nu0`. The grid is drawn in chunks of at most 131072
#' steps, so memory stays within about 64 MB beyond the result whatever
#' `n`; a grid of more than \eqn{2^{40}} steps is an error. Every interval
#' is positive: a draw in which two ends fall together (a rate that moves
#' by many intervals within one step, when `nu0` is tiny against the spread
#' of the rate, or `dt` is coarse) is an error of class
#' `pellandro_error_value`.
#' At the default step the noise is resolved: fits of series
#' of 3000 intervals (192 per parameter set) give the same mean estimates as
#' at a ten times finer step, within their Monte Carlo error (0.01 to 0.03
#' of the truth for `kappa_p`, 0.02 to 0.04 for `noise_rate`), while a step
#' of a tenth of the mean interval lowers the fitted `noise_rate` by 5 to
#' 20%.
#'
#' @param n Number of intervals, a positive whole number.
#' @param params Named numeric vector (or list) with the model parameters
#'   `kappa_p`, `kappa_s`, `var_ratio` and `noise_rate`, as in
#'   [interval_loglik()]; `noise_rate` may be zero.
#' @param nu0 Baseline rate, positive.
#' @param sig2 Common variance scale, positive.
#' @param dt Step of the simulation grid, positive; `NULL` for
#'   `1 / (100 * nu0)`.
#' @param seed Optional seed, a finite number within the integer range. When
#'   given, the series is drawn after `set.seed(seed)` and the caller's
#'   random-number state is restored afterwards; when `NULL` the current
#'   random-number stream is used.
#' @return A numeric vector of `n` positive interval lengths, in the time
#'   unit of the rates.
#' @seealso [fit_intervals()] to fit the model to the simulated series.
#' @examples
#' x <- simulate_intervals(500,
#'   params = c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02),
#'   nu0 = 1, sig2 = 0.04, seed = 1)
#' summary(x)
#' plot(cumsum(x), x, type = "l", xlab = "time", ylab = "interval")
#' @export
simulate_intervals <- function(n, params, nu0, sig2, dt = NULL, seed = NULL) {
  call <- sys.call()
  check_supplied(missing(n), "n", call, "the number of intervals")
  check_supplied(missing(params), "params", call,
                 "the parameters kappa_p, kappa_s, var_ratio and noise_rate")
  check_supplied(missing(nu0), "nu0", call, "the baseline rate")
  check_supplied(missing(sig2), "sig2", call, "the common variance scale")
  check_whole(n, "n", call, lower = 1L)
  params <- check_params(params, "params", call, allow_zero = "noise_rate")
  check_number(nu0, "nu0", call, lower = 0, open = TRUE)
  check_number(sig2, "sig2", call, lower = 0, open = TRUE)
  default_dt <- is.null(dt)
  if (default_dt) {
    dt <- 1 / (100 * nu0)
    if (!is.finite(dt)) {
      arg_error(call, "nu0", "large enough that the step 1 / (100 * nu0) is finite",
                describe(nu0), "value")
    }
  } else {
    check_number(dt, "dt", call, lower = 0, open = TRUE)
  }
  # The grid is walked step by step; beyond this many steps the call would
  # not end in any useful time.
  steps <- n / (nu0 * dt)
  if (!(steps <= max_grid_steps)) {
    arg_error(call, if (default_dt) "nu0" else "dt",
              sprintf("large enough that the grid has at most %s steps (n / (nu0 * dt))",
                      format(max_grid_steps)),
              sprintf("%s, which gives %s steps",
                      describe(if (default_dt) nu0 else dt),
                      format(steps, digits = 3)), "value")
  }
  if (!is.null(seed)) {
    check_seed(seed, "seed", call)
    restore <- save_seed()
    on.exit(restore(), add = TRUE)
    set.seed(seed)
  }
  rr <- draw_intervals(as.integer(n), params, nu0, sig2, dt)
  # Ends that fall within one rounding of the time of each other: the rate
  # moves by many intervals within a grid step, or the times have run out
  # of digits.
  short <- which(!(rr > 0))
  if (length(short)) {
    stop_pellandro(sprintf(
      "%s: `nu0` (%s) is too small against the spread of the rate (sd %s), or `dt` (%s) too coarse: the draw gives intervals of zero length (first at position %d).",
      call_label(call), format(nu0),
      format(sqrt(sig2 * (1 + params[["var_ratio"]])), digits = 3),
      format(dt), short[1L]), "value", call = call)
  }
  rr
}

max_grid_steps <- 2^40

# Grid steps drawn at a time: a chunk's working vectors and their garbage
# take about 450 bytes a step, so memory stays under 64 MB whatever the
# number of intervals. (Up to about 1000 intervals at the default step the
# whole grid is one chunk, as it always was, so seeded draws of that size
# keep their stream.)
grid_chunk <- 131072L

# Exact one-step transition of a mean-reverting component with decay rate a
# and stationary variance c over a step h: the end value and the integral
# over the step given the start value x are Gaussian with means (e x, g x)
# and the covariance below.
ou_step_terms <- function(a, c, h) {
  # expm1 keeps the digits of 1 - exp(-ah) when ah is small.
  e <- exp(-a * h)
  one_e <- -expm1(-a * h)
  g <- one_e / a
  var_end <- -c * expm1(-2 * a * h)
  cov_end_int <- c * one_e^2 / a
  var_int <- c * (2 * a * h - 3 + 4 * e - e^2) / a^2
  # 2ah - 3 + 4e - e^2 loses all its digits for small ah; its Taylor series
  # (2/3)(ah)^3 - (1/2)(ah)^4 + (7/30)(ah)^5 is used there instead.
  x <- a * h
  if (x < 1e-3) {
    var_int <- c * h^2 * (2 / 3 * x - 0.5 * x^2 + 7 / 30 * x^3)
  }
  list(e = e, g = g, var_end = var_end, cov_end_int = cov_end_int,
       var_int = max(var_int, 0))
}

# One component on m grid steps from the start value x0: the values at the
# grid points after each step and the integrals over each step.
ou_path <- function(x0, a, c, h, m) {
  tt <- ou_step_terms(a, c, h)
  z1 <- stats::rnorm(m)
  z2 <- stats::rnorm(m)
  e_end <- sqrt(tt$var_end) * z1
  # The part of the integral's noise that goes with the end value's noise.
  b <- if (tt$var_end > 0) tt$cov_end_int / tt$var_end else 0
  e_int <- b * e_end + sqrt(max(0, tt$var_int - b * tt$cov_end_int)) * z2
  x <- as.numeric(stats::filter(e_end, tt$e, method = "recursive",
                                init = x0))
  x_start <- c(x0, x[-m])
  list(x = x, int = tt$g * x_start + e_int)
}

draw_intervals <- function(n, params, nu0, sig2, dt) {
  sd_noise <- sqrt(params[["noise_rate"]] * sig2 * dt)
  xp <- stats::rnorm(1L, 0, sqrt(params[["var_ratio"]] * sig2))
  xs <- stats::rnorm(1L, 0, sqrt(sig2))
  # The grid is drawn in chunks until the integrated rate has passed n.
  level <- 0
  t0 <- 0
  times <- numeric(n)
  found <- 0L
  while (found < n) {
    chunk <- as.integer(min(grid_chunk,
                            max(1000, ceiling(1.2 * (n - found) / (nu0 * dt)))))
    p <- ou_path(xp, params[["kappa_p"]], params[["var_ratio"]] * sig2, dt,
                 chunk)
    s <- ou_path(xs, params[["kappa_s"]], sig2, dt, chunk)
    xp <- p$x[chunk]
    xs <- s$x[chunk]
    steps <- nu0 * dt + s$int - p$int + sd_noise * stats::rnorm(chunk)
    cum <- c(level, level + cumsum(steps))
    # Interval k ends at the first time the integrated rate reaches k: each
    # interval starts where the previous one ended, at level k - 1, so the
    # ends are the first passages of 1, 2, ... Every level still to be found
    # lies above all values so far, so the running maximum of this chunk
    # alone finds its first passage.
    run_max <- cummax(cum)
    top <- min(n, floor(run_max[chunk + 1L]))
    if (top > found) {
      k <- seq.int(found + 1L, top)
      j <- findInterval(k, run_max, left.open = TRUE)
      frac <- (k - cum[j]) / (cum[j + 1L] - cum[j])
      times[k] <- t0 + (j - 1L + frac) * dt
      found <- top
    }
    level <- cum[chunk + 1L]
    t0 <- t0 + chunk * dt
  }
  diff(c(0, times))
}
