# A Gaussian hidden-Markov model fitted by EM: fit_hmm() (its methods are in
# fit_hmm_methods.R and fit_hmm_plot.R).
# Each E-step is the native forward-backward routine (hmm_fb_call()).

#' Fit a Gaussian hidden-Markov model by EM
#'
#' Estimates a hidden-Markov model with `n_states` states and a Gaussian
#' emission per state (its own mean and standard deviation) by the EM
#' algorithm
#' (Baum-Welch), whose E-step is the native forward-backward routine. The
#' states of the result are numbered in increasing order of their means.
#'
#' @section Starts and convergence:
#' The first start is deterministic: the sorted series is cut into `n_states`
#' groups of equal size, whose means and standard deviations start the
#' states, with 0.9 on the diagonal of the transition matrix and a uniform
#' initial distribution. Each further start draws its means from `n_states`
#' distinct values of the series with the overall standard deviation; these
#' draws use R's random number generator, so give `seed` (or call
#' [set.seed()] first) for a fit that is the same on every run. Each start
#' iterates until the log-likelihood rises
#' by less than `tol * (1 + |loglik|)`, or `max_iter` E-steps have run; the
#' start with the highest log-likelihood is kept. The rule reads the
#' log-likelihood of the standardised series (see below), so a fit takes
#' the same iterations whatever the units of `x`; that of `x` itself
#' differs from it by \eqn{n \log s}{n log(s)} for the robust scale
#' \eqn{s}. The returned parameters,
#' posterior and log-likelihood all belong to the last E-step, so they are
#' consistent with each other.
#'
#' The M-step is the usual one: the initial distribution is the posterior
#' at the first step, transition rows are the normalised expected counts,
#' means and variances are posterior-weighted. Variances are held at or
#' above `var_floor`, which keeps a state from collapsing onto one value
#' (where the likelihood is unbounded); as this is a constrained maximum,
#' the log-likelihood still never decreases over the iterations. A state
#' whose posterior weight vanishes keeps its previous parameters.
#'
#' EM runs on the series centred by its median and divided by its robust
#' scale, so the fit does not depend on the units of `x`: values near
#' \eqn{10^{-170}} or an outlier of \eqn{10^{155}} fit as the same series
#' would in other units. A fit whose likelihood is zero at every start is
#' an error.
#'
#' @section Warnings:
#' Two warnings say that a fit needs a second look; both are classed, so
#' they can be caught or muffled one by one.
#' * `pellandro_warning_convergence`: the kept start reached `max_iter`
#'   without meeting `tol`. EM can crawl for hundreds of iterations over a
#'   flat likelihood (long series, states that overlap); raise `max_iter`,
#'   or accept a looser `tol`, and compare `loglik_path` to see how much is
#'   still gained.
#' * `pellandro_warning_variance_floor`: a state's standard deviation sits
#'   at `sqrt(var_floor)`. The state has collapsed onto a value the series
#'   repeats (zero returns on days without trading, rounded or censored
#'   readings); its density there is as large as the floor allows, so the
#'   log-likelihood is inflated and [BIC()] then favours the model with the
#'   collapsed state. Fit fewer states; remove the repeated values if they
#'   are not data (days without a price); or raise `var_floor` to the
#'   square of the smallest standard deviation a regime can plausibly have
#'   (for daily log returns, `var_floor = 1e-6`, a tenth of a percent).
#'   Adding noise narrower than `sqrt(var_floor)` to the ties does not help:
#'   the state then collapses onto the cluster they form.
#'
#' @section Choosing the number of states and the starts:
#' Fit a few values of `n_states` and compare them with [BIC()], keeping in mind
#' that states with few visits (see [summary()]) or at the variance floor
#' are better merged. The likelihood has local maxima; the default five
#' starts usually find the best one on series of a few thousand points, and
#' `start_loglik` shows whether the starts agree. For long series more
#' starts cost time in proportion; watch them with progress (below).
#'
#' @section Progress:
#' The fit reports its progress through the progressr package, one step per
#' EM iteration of each start (a start that converges early fills the rest
#' of its share). Nothing is shown unless a handler is set, for example
#' `progressr::with_progress(fit_hmm(x, 4))` or
#' `progressr::handlers(global = TRUE)` once per session.
#'
#' @section Missing observations:
#' A missing observation (`NA`) has emission density 1 (log density 0)
#' under every state, so it is decoded and smoothed from its neighbours
#' through the transitions rather than dropped: `states` and `posterior`
#' keep the series' length and times. In the M-step missing observations
#' carry no weight in the means and variances, while their posteriors still
#' count in the transitions and the initial distribution. The
#' log-likelihood is that of the observed values, and `nobs()` counts them.
#'
#' @param x A numeric vector, or a univariate `ts`, `zoo` or `xts` series,
#'   without infinite values and with at least `n_states` distinct observed
#'   values (distinct still once standardised: a series spanning the whole
#'   double range may have fewer).
#'   `NA` marks a missing observation; see the section Missing observations.
#' @param n_states Number of states, a whole number >= 1.
#' @param family Emission family; only `"gaussian"` is available.
#' @param n_starts Number of starts, a whole number >= 1.
#' @param max_iter Maximum number of EM iterations per start, >= 1.
#' @param tol Relative convergence tolerance, a number > 0.
#' @param var_floor Lower bound on the state variances, a number > 0.
#'   Default \eqn{10^{-6}} times the squared robust scale of `x` (its MAD,
#'   or its mean absolute deviation from the median where the MAD is 0), so
#'   that an outlier does not raise it and the fit does not depend on the
#'   units of `x`.
#' @param times `NULL`, or `n` observation times (the time at which each
#'   observation begins) or `n + 1` boundary times (entry `n + 1` the time
#'   at which the last observation ends): numbers, `Date`, `POSIXct`,
#'   `difftime`, `yearmon` or `yearqtr`, finite and non-decreasing. `times`
#'   means the same in
#'   [detect_changes()] (see its section Times), [changes_path()] and
#'   `fit_hmm()`. The default is the series' own times (a `ts`, `zoo` or
#'   `xts`), otherwise `0, 1, ..., n - 1`, the observation start times of
#'   the default boundary times `0, 1, ..., n` of [detect_changes()]. Here
#'   they label the result and its plots only: the result's `time` has one
#'   entry per observation, its start, as the `time` of [detect_changes()]
#'   has, so the `time` columns of `as.data.frame()` and `augment()` of
#'   both agree.
#' @param k Former name of `n_states`; it still works, with a warning of
#'   class `pellandro_warning_deprecated`.
#' @param seed `NULL`, or a seed for [set.seed()] (a finite number within
#'   the integer range): the random starts are then drawn after
#'   `set.seed(seed)` and the caller's random number state is restored
#'   afterwards, so the fit is reproducible and leaves the session's stream
#'   as it was.
#' @return An object of class `pellandro_hmm`, a list with
#'   \item{mean, sd}{state means (increasing) and standard deviations;}
#'   \item{transition, initial}{transition matrix (rows: from-state) and
#'     initial distribution;}
#'   \item{loglik}{the log-likelihood at the estimates;}
#'   \item{loglik_path}{the log-likelihood at each EM iteration of the
#'     kept start;}
#'   \item{iterations, converged}{the number of E-steps of the kept start
#'     and whether it met `tol`;}
#'   \item{seed}{the `seed` given, or `NULL`;}
#'   \item{start_loglik}{the final log-likelihood of every start;}
#'   \item{posterior}{T x `n_states` matrix of posterior state
#'     probabilities;}
#'   \item{states}{the decoded (Viterbi) state path;}
#'   \item{x, time, call}{the series (with its `NA`), the observation
#'     (start) times in the class of the input's times, and the call.}
#'
#'   Methods: `print()`, `summary()`, [plot()][plot.pellandro_hmm] (the
#'   series by decoded state and the posterior probabilities),
#'   `logLik()` (with `df` = \eqn{k^2 + 2k - 1} for `k = n_states`: means,
#'   standard deviations,
#'   \eqn{k(k - 1)} transition and \eqn{k - 1} initial probabilities), hence
#'   `AIC()` and `BIC()`, `nobs()` (observed values), `fitted()` (posterior
#'   mean or the mean of the decoded state), `residuals()`, `coef()`,
#'   `predict()` (forecasts, or the decoded states or posteriors of new
#'   observations: [predict.pellandro_hmm()]), `as.data.frame()` (one row
#'   per observation: `time`, `value`, decoded `state`, its `mean` and `sd`,
#'   and the posterior
#'   probabilities), and [tidy()][pellandro_tidiers] (one row per state),
#'   `glance()` and `augment()`.
#' @seealso [hmm_decode()] and [hmm_posterior()] for a model of your own;
#'   [detect_changes()] for regimes that do not recur.
#' @references Rabiner, L. R. (1989). A tutorial on hidden Markov models and
#'   selected applications in speech recognition. *Proceedings of the IEEE*,
#'   77, 257-286.
#' @examples
#' fit <- fit_hmm(regime_series, n_states = 3, seed = 1)
#' fit
#' summary(fit)
#' plot(fit)
#' BIC(fit, fit_hmm(regime_series, n_states = 2, seed = 1))
#' predict(fit, n_ahead = 3)
#' @export
fit_hmm <- function(x, n_states, family = "gaussian", n_starts = 5L,
                    max_iter = 500L, tol = 1e-8, var_floor = NULL,
                    times = NULL, seed = NULL, k) {
  call <- sys.call()
  if (renamed_arg("k", "n_states", !missing(k), !missing(n_states), call)) {
    n_states <- k
  }
  check_supplied(missing(x), "x", call, "the series to fit")
  check_supplied(missing(n_states), "n_states", call, "the number of states")
  series <- read_series(x, "x", call, allow_na = TRUE,
                        what = "a numeric vector or a univariate ts, zoo or xts series")
  v <- series$values
  tt <- hmm_times(times, series$times, length(v), call)
  k <- check_whole(n_states, "n_states", call, lower = 1L)
  family <- check_choice(family, "gaussian", "family", call)
  n_starts <- check_whole(n_starts, "n_starts", call, lower = 1L)
  max_iter <- check_whole(max_iter, "max_iter", call, lower = 1L)
  tol <- check_number(tol, "tol", call, lower = 0, open = TRUE)
  if (!is.null(seed)) seed <- check_seed(seed, "seed", call)
  seen <- v[!is.na(v)]
  if (!length(seen)) {
    arg_error(call, "x", "observed at least once", "NA throughout", "missing")
  }
  # EM runs on the standardised series, so that nothing depends on the
  # units of x: values near 1e-170 or an outlier of 1e155 (whose squares
  # leave the double range) fit as the same series in other units would.
  st <- robust_scale(seen)
  z <- to_z(v, st)
  # The states need as many distinct values as the fit sees: values that
  # standardising brings together (a series spanning the whole double
  # range) count once.
  distinct <- length(unique(z[!is.na(z)]))
  if (distinct < k) {
    merged <- distinct < length(unique(seen))
    stop_pellandro(sprintf(
      "%s: `x` has %d distinct value%s%s, fewer than the %d states of `n_states`.",
      call_label(call), distinct, if (distinct == 1L) "" else "s",
      if (merged) paste0(" once standardised (it spans more of the double ",
                         "range than its precision separates)") else "",
      k), "value", call = call)
  }
  if (is.null(var_floor)) {
    floor_z <- 1e-6 * st$spread^2
    var_floor <- from_z(from_z(floor_z, st, FALSE), st, FALSE)
  } else {
    var_floor <- check_number(var_floor, "var_floor", call, 0, open = TRUE)
    floor_z <- var_floor * st$pre / st$scale * st$pre / st$scale
    if (!(floor_z > 0 && is.finite(floor_z))) {
      arg_error(call, "var_floor",
                sprintf("within the double range once divided by the squared scale of `x` (%s)",
                        format(exp(st$log_scale), digits = 3)),
                describe(var_floor), "value")
    }
  }

  if (!is.null(seed) && n_starts > 1L) {
    restore <- save_seed()
    on.exit(restore(), add = TRUE)
    set.seed(seed)
  }
  starts <- hmm_starts(z[!is.na(z)], k, n_starts, floor_z)
  # The log-likelihood of x is that of z less log(scale) per observed value.
  jacobian <- length(seen) * st$log_scale
  progress <- progress_start(n_starts * max_iter)
  runs <- lapply(seq_along(starts), function(i) {
    hmm_em(starts[[i]], x = z, max_iter = max_iter, tol = tol,
           var_floor = floor_z, offset = jacobian, progress = progress,
           label = sprintf("start %d of %d", i, n_starts))
  })
  start_ll <- vapply(runs, function(r) r$loglik, numeric(1)) - jacobian
  best <- runs[[which.max(start_ll)]]
  if (!is.finite(best$loglik)) {
    stop_pellandro(sprintf(
      "%s: the likelihood of every start is zero or not finite; the series cannot be fitted with %d states.",
      call_label(call), k), "value", call = call)
  }

  # Number the states by increasing mean.
  o <- order(best$mean)
  mean <- from_z(best$mean[o], st)
  sd <- from_z(best$sd[o], st, FALSE)
  transition <- best$transition[o, o, drop = FALSE]
  initial <- best$initial[o]
  posterior <- best$posterior[, o, drop = FALSE]
  labels <- paste0("state", seq_len(k))
  names(mean) <- names(sd) <- names(initial) <- labels
  dimnames(transition) <- list(from = labels, to = labels)
  colnames(posterior) <- labels

  iterations <- length(best$loglik_path)
  if (!best$converged && iterations == max_iter) {
    warn_pellandro(sprintf(paste0(
      "%s: EM stopped at `max_iter` = %d iterations without meeting `tol` ",
      "(the last step raised the log-likelihood by %s); the estimates may ",
      "not be at a maximum. Raise `max_iter` or `tol`."),
      call_label(call), max_iter,
      format(signif(diff(utils::tail(best$loglik_path, 2L)), 3))),
      "convergence", call = call)
  }
  fit <- structure(
    list(mean = mean, sd = sd, transition = transition, initial = initial,
         loglik = best$loglik - jacobian,
         loglik_path = best$loglik_path - jacobian,
         iterations = iterations, converged = best$converged,
         start_loglik = start_ll, posterior = posterior, states = NULL,
         family = family, tol = tol, max_iter = max_iter,
         var_floor = var_floor, seed = seed, x = v,
         time = as_time(tt$numbers, tt$template), call = call),
    class = "pellandro_hmm"
  )
  # Decoded from the returned parameters, as predict() decodes new data.
  fit$states <- viterbi_call(hmm_fit_log_emission(fit, v, st),
                             log(transition), log(initial))
  hmm_warn_floor(v, mean, sd, fit$states, var_floor, call)
  fit
}

# A state whose standard deviation sits at the floor has collapsed onto a
# value that the series repeats: the likelihood grows without bound there and
# only the floor holds it, so the fit's log-likelihood (and criteria built on
# it) says more about the floor than about the series.
hmm_warn_floor <- function(x, mean, sd, states, var_floor, call) {
  at_floor <- which(sd <= sqrt(var_floor) * (1 + 1e-6))
  if (!length(at_floor)) return(invisible())
  what <- vapply(at_floor, function(j) {
    members <- x[states == j & !is.na(x)]
    if (!length(members)) members <- x[which.min(abs(x - mean[[j]]))]
    values <- unique(members)
    counts <- tabulate(match(members, values), length(values))
    top <- which.max(counts)
    detail <- if (counts[top] > 1L) {
      sprintf("the value %s occurs %d times in the series",
              format(values[top], digits = 7),
              sum(x == values[top], na.rm = TRUE))
    } else {
      sprintf("%d decoded observations within [%s, %s]", length(members),
              format(min(members), digits = 4),
              format(max(members), digits = 4))
    }
    sprintf("%s (mean %s; %s)", names(mean)[j],
            format(signif(mean[[j]], 4)), detail)
  }, character(1))
  warn_pellandro(sprintf(paste0(
    "%s: the standard deviation of %s is at the variance floor ",
    "(sd = sqrt(var_floor) = %s): the state has collapsed onto repeated ",
    "or nearly equal values, which inflates the log-likelihood, so logLik(), ",
    "AIC() and BIC() of this fit are not comparable with other fits. Fit ",
    "fewer states, remove the repeated values if they are not data, or ",
    "raise `var_floor` to the square of the smallest standard deviation a ",
    "regime can plausibly have."),
    call_label(call), paste(what, collapse = " and "),
    format(signif(sqrt(var_floor), 3))), "variance_floor", call = call)
}

# Log densities, T x K. A missing observation has log density 0 under every
# state: it tells nothing about the state, which the transitions still carry.
# `basis` is gaussian_basis(x), which an EM fit forms once: each column of
# the result is then a quadratic in x, one matrix product for all states.
# Expanded, a state's log density loses about (mean / sd)^2 ulps where x is
# near its mean; a state far from zero in its own sds (one collapsed onto a
# value away from the centre, an outlier's) or whose squares could overflow
# is evaluated directly instead.
gaussian_log_emission <- function(x, mean, sd, basis = gaussian_basis(x)) {
  k <- length(mean)
  prec <- 1 / (sd * sd)
  direct <- !(mean * mean * prec <= 1e4 & attr(basis, "max_sq") * prec <= 1e300)
  coef <- rbind(-0.5 * mean * mean * prec - log(sd) - 0.5 * log(2 * pi),
                mean * prec, -0.5 * prec)
  coef[, direct] <- 0
  le <- basis %*% coef
  for (j in which(direct)) {
    col <- stats::dnorm(x, mean[j], sd[j], log = TRUE)
    col[is.na(col)] <- 0
    le[, j] <- col
  }
  le
}

# What the Gaussian emissions and M-step use of a series: columns 1, x and
# x^2, zero at missing observations (so that these have log density 0 and no
# weight), and the largest square.
gaussian_basis <- function(x) {
  x0 <- x
  seen <- !is.na(x0)
  x0[!seen] <- 0
  sq <- x0 * x0
  structure(cbind(as.numeric(seen), x0, sq, deparse.level = 0),
            max_sq = if (length(sq)) max(sq) else 0)
}

# The fitted model's log emission matrix (T x K) for the values `x` (a
# numeric vector, NA where missing), with the states in the fit's order:
# what decoding and smoothing new observations need. Gaussian emissions are
# evaluated on the scale the fit was computed on (the fitted series centred
# and divided by its robust scale), where neither the values nor their
# squares leave the double range; the log densities differ from those of x
# by the same constant in every state and row, which neither the posteriors
# nor the decoded path depend on.
hmm_fit_log_emission <- function(fit, x, st = robust_scale(fit$x[!is.na(fit$x)])) {
  switch(fit$family,
         gaussian = {
           z <- to_z(x, st)
           mean <- to_z(unname(fit$mean), st)
           sd <- unname(fit$sd) * st$pre / st$scale
           gaussian_far_rows(gaussian_log_emission(z, mean, sd), z, mean, sd)
         },
         stop("no log emission for family ", fit$family))
}

# A value so many standard deviations from every state that its log density
# is -Inf under each (its square leaves the double range; the fitted series
# never has one, new data may) would make every path impossible. Its log
# densities differ between states by more than any double, so the state it
# is fewest standard deviations from takes it: log density 0 there, -Inf
# elsewhere (all 0 where they tie).
gaussian_far_rows <- function(le, x, mean, sd) {
  far <- which(!is.na(x) & row_max(le) == -Inf)
  if (!length(far)) return(le)
  u <- abs(outer(x[far], mean, "-")) / rep(sd, each = length(far))
  near <- u == row_min(u)
  le[far, ] <- ifelse(near, 0, -Inf)
  le
}

row_min <- function(x) -row_max(-x)

# Observation times of a fitted series: the user's `times` (n observation
# times, or n + 1 boundary times of which the first n are the starts), the
# series' own (ts, zoo, xts), or 0, ..., n - 1 (the starts of the default
# boundary times of detect_changes()).
hmm_times <- function(times, series_times, n, call) {
  if (is.null(times)) {
    if (!is.null(series_times)) return(series_times)
    return(list(numbers = as.numeric(seq_len(n) - 1L),
                template = numeric_template()))
  }
  rt <- read_series_times(times, n, call)
  rt$numbers <- rt$numbers[seq_len(n)]  # the observations' own: their starts
  rt
}

hmm_start <- function(mean, sd, k) {
  tr <- matrix(if (k > 1L) 0.1 / (k - 1L) else 1, k, k)
  if (k > 1L) diag(tr) <- 0.9
  list(mean = mean, sd = sd, transition = tr, initial = rep(1 / k, k))
}

hmm_starts <- function(x, k, n_starts, var_floor) {
  n <- length(x)
  sorted <- sort(x)
  # The sorted series cut into k runs of (nearly) equal size, as
  # ceiling(i * k / n) numbers them; runs are read by their ends.
  size <- tabulate(ceiling(seq_len(n) * k / n), k)
  ends <- cumsum(size)
  q_mean <- q_var <- numeric(k)
  for (j in seq_len(k)[size > 0L]) {
    g <- sorted[seq.int(ends[j] - size[j] + 1L, ends[j])]
    q_mean[j] <- mean(g)
    q_var[j] <- if (length(g) > 1L) mean((g - q_mean[j])^2) else 0
  }
  q_sd <- sqrt(pmax(q_var, var_floor))
  if (anyNA(q_mean) || any(size == 0L)) {
    q_mean <- stats::quantile(x, (seq_len(k) - 0.5) / k, names = FALSE)
    q_sd <- rep(stats::sd(x), k)
  }
  starts <- list(hmm_start(q_mean, q_sd, k))
  overall_sd <- sqrt(max(if (n >= 2L) stats::var(x) else 0, var_floor))
  values <- unique(x)
  for (i in seq_len(n_starts - 1L)) {
    m <- sort(values[sample.int(length(values), k)])
    starts[[i + 1L]] <- hmm_start(m, rep(overall_sd, k), k)
  }
  starts
}

# EM from one start. Each loop runs the E-step at the current parameters and
# then stops (keeping them) or moves to the M-step's parameters. `offset` is
# what the log-likelihood of x loses to that of the standardised series; it
# only labels the progress, as the stopping rule is free of units. Progress
# counts one step per iteration and the unused iterations when the start
# ends, so that every start fills max_iter steps of the bar.
hmm_em <- function(start, x, max_iter, tol, var_floor, offset = 0,
                   progress = NULL, label = "") {
  par <- start
  path <- numeric(max_iter)
  converged <- FALSE
  basis <- gaussian_basis(x)
  for (it in seq_len(max_iter)) {
    fb <- hmm_fb_call(gaussian_log_emission(x, par$mean, par$sd, basis),
                      log(par$transition), log(par$initial))
    path[it] <- fb$loglik
    progress_step(progress, 1, function() sprintf(
      "EM %s, iteration %d, log-likelihood %s", label, it,
      format(fb$loglik - offset, digits = 8)))
    if (!is.finite(fb$loglik)) break
    if (it > 1L && hmm_em_converged(path[it - 1L], path[it], tol)) {
      converged <- TRUE
      break
    }
    if (it == max_iter) break
    par <- hmm_mstep(x, fb, par, var_floor, basis)
  }
  progress_step(progress, max_iter - it, sprintf(
    "EM %s done after %d iterations", label, it), flush = TRUE)
  list(mean = par$mean, sd = par$sd, transition = par$transition,
       initial = par$initial, loglik = fb$loglik, loglik_path = path[seq_len(it)],
       converged = converged, posterior = fb$gamma)
}

# The stopping rule of EM: the log-likelihood rose by less than
# tol * (1 + |previous|). The log-likelihoods are those of the standardised
# series, whose size does not depend on the units of x (the log-likelihood
# of x differs from it by n log(scale)), so neither does the rule.
hmm_em_converged <- function(previous, current, tol) {
  current - previous < tol * (1 + abs(previous))
}

# Missing observations carry no weight in the means and variances; their
# posteriors still count in the transitions (through xi) and the initial
# distribution.
hmm_mstep <- function(x, fb, par, var_floor, basis = gaussian_basis(x)) {
  g <- fb$gamma
  ms <- gaussian_mstep(x, g, par$mean, par$sd, var_floor, basis)
  tr <- par$transition
  counts <- fb$xi
  rs <- rowSums(counts)
  moved <- rs > 0
  tr[moved, ] <- counts[moved, , drop = FALSE] / rs[moved]
  initial <- g[1L, ] / sum(g[1L, ])
  list(mean = ms$mean, sd = ms$sd, transition = tr, initial = initial)
}

# Posterior-weighted means and variances from one product of the posterior
# with the basis (weights, first and second moments per state), without a
# T x K temporary. The variance as second moment less squared mean loses
# (second moment / variance) ulps; where that exceeds 1e3 (a state narrow
# for its distance from zero) the state's variance is summed directly.
gaussian_mstep <- function(x, g, mean, sd, var_floor, basis) {
  mom <- crossprod(g, basis)
  w <- mom[, 1L]
  live <- w > 1e-10 * sum(basis[, 1L])
  mean[live] <- (mom[, 2L] / w)[live]
  second <- mom[, 3L] / w
  variance <- second - mean * mean
  for (j in which(live & !(variance > 1e-3 * second))) {
    dev <- basis[, 2L] - mean[j]
    variance[j] <- sum(g[, j] * basis[, 1L] * dev * dev) / w[j]
  }
  sd[live] <- sqrt(pmax(variance[live], var_floor))
  list(mean = mean, sd = sd)
}

hmm_df <- function(k) k * k + 2L * k - 1L
