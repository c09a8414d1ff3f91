# A hidden-Markov model fitted by EM: fit_hmm(), with Gaussian, Poisson,
# gamma, exponential or log-normal emissions (its methods are in
# fit_hmm_methods.R and fit_hmm_plot.R).
# Each E-step is the native forward-backward routine (hmm_fb_call()).

#' Fit a hidden-Markov model by EM
#'
#' Estimates a hidden-Markov model with `n_states` states and an emission
#' distribution per state from one family (Gaussian by default: each state
#' its own mean and standard deviation) by the EM algorithm
#' (Baum-Welch), whose E-step is the native forward-backward routine. The
#' states of the result are numbered in increasing order of their emission
#' means.
#'
#' @section Families:
#' Each family has its exact M-step, on the posterior weights of the
#' observed values:
#' * `"gaussian"`: any real values; `mean` and `sd` per state, weighted
#'   means and variances (with the variance floor, below).
#' * `"poisson"`: counts, whole numbers >= 0; a rate `lambda` per state, the
#'   weighted mean.
#' * `"exponential"`: positive values (durations, waiting times); a `rate`
#'   per state, the inverse of the weighted mean.
#' * `"gamma"`: positive values; `shape` and `rate` per state. Given the
#'   shape, the rate is the shape over the weighted mean; the shape solves
#'   \eqn{\log a - \psi(a) = \log \bar{x} - \overline{\log x}}{log(a) -
#'   digamma(a) = log(mean) - mean(log(x))} (weighted means), found by
#'   Newton's method held inside a bracket of the root. The shape is kept at
#'   or below \eqn{10^6} (a coefficient of variation of 0.001), the gamma
#'   counterpart of the variance floor: a state held there warns with the
#'   class `pellandro_warning_variance_floor`.
#' * `"lognormal"`: positive values; `meanlog` and `sdlog` per state, the
#'   Gaussian fit of `log(x)` (its variance floor in units of `log(x)`),
#'   whose log-likelihood is that of `log(x)` less `sum(log(x))`.
#'
#' An observed value outside the family's support (a negative or fractional
#' count, a value <= 0 for the positive families) is an error of class
#' `pellandro_error_value` that names its positions. The starts are the
#' Gaussian ones below, turned into each family's parameters by their means
#' and standard deviations (the gamma shape is the squared mean over the
#' variance). Gamma and exponential values are divided by their geometric
#' mean for EM, so that the fit does not depend on their units. The fit's
#' `mean` and `sd` are those of each state's emission distribution, which
#' `fitted()`, `predict()`, the plot and the tidiers use whatever the
#' family; `emission` holds the family's own parameters, which `coef()` and
#' `tidy()` report.
#'
#' @section Several series:
#' A numeric matrix, a multivariate `ts`, `zoo` or `xts` series or a data
#' frame of numeric columns is fitted as several series that switch state
#' together, with Gaussian emissions: each state has a mean vector and a
#' covariance matrix, full (`covariance = "full"`, \eqn{d(d + 1)/2}
#' parameters for \eqn{d} series) or diagonal (`covariance = "diagonal"`,
#' \eqn{d}). Each column is standardised by its own robust scale for EM.
#' `NA` may stand in any cell: a row's density is that of its observed
#' cells, and the M-step is the exact one, with the conditional
#' expectations of the missing cells given the observed ones under each
#' state. The covariances' eigenvalues (the variances, when diagonal) are
#' held at or above `var_floor` in units of the standardised columns. The
#' first start cuts the rows, ordered by their mean standardised value,
#' into `n_states` groups of equal size; further starts take `n_states`
#' distinct rows as their means. The result's `mean` and `sd` are then
#' `n_states` x \eqn{d} matrices named by the columns, `covariance` a
#' \eqn{d \times d \times}{d x d x} `n_states` array, and `fitted()` and
#' `residuals()` matrices as the series; `plot()` draws a panel per series.
#'
#' @section How many states the data allow:
#' A model with \eqn{k} states has \eqn{k^2 + 2k - 1} free parameters for a
#' family with two parameters per state (Gaussian, gamma, log-normal) and
#' \eqn{k^2 + k - 1} for one (Poisson, exponential), of which
#' \eqn{k(k - 1)} are transition and \eqn{k - 1} initial probabilities. A
#' model of several series has \eqn{k^2 - 1} plus \eqn{k} times the
#' parameters of a state (above) and counts its observed cells. A
#' model with at least as many free parameters as observed values is
#' refused before any work (an error of class `pellandro_error_length` that
#' says how many states the series allows). That bound is only where a fit
#' stops meaning anything: the transitions out of a state are estimated
#' from its visits, so each state needs several visits and tens of
#' observations, and the parameters grow as \eqn{k^2}: 100 observations
#' allow at most 9 Gaussian states and support two or three.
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
#' start with the highest log-likelihood is kept. A small rise can also mean
#' that EM crawls over a flat likelihood (two states of nearly equal
#' parameters pulling apart slowly) towards a higher maximum: before
#' stopping, and wherever the rises stop shrinking, the next step is tried
#' 4, 16, ..., 4096 times over, and EM goes on from the longest of these
#' that keeps raising the log-likelihood when it gains more than the rule
#' asks (for one series; for several, EM takes plain steps). The rule reads the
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
#'   without infinite values, within the family's support, with more
#'   observed values than the model has free parameters and with at least
#'   `n_states` distinct observed
#'   values (distinct still once standardised: a series spanning the whole
#'   double range may have fewer).
#'   `NA` marks a missing observation; see the section Missing observations.
#'   Or several series: a numeric matrix (one column per series), a
#'   multivariate `ts`, `zoo` or `xts` series or a data frame of numeric
#'   columns; see the section Several series.
#' @param n_states Number of states, a whole number >= 1.
#' @param family Emission family: `"gaussian"`, `"poisson"`, `"gamma"`,
#'   `"exponential"` or `"lognormal"`; see the section Families.
#' @param n_starts Number of starts, a whole number >= 1.
#' @param max_iter Maximum number of EM iterations per start, >= 1.
#' @param tol Relative convergence tolerance, a number > 0.
#' @param var_floor Lower bound on the state variances, a number > 0, for
#'   the Gaussian family (of `log(x)` for the log-normal one; `NULL` for
#'   the others).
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
#' @param covariance For several series: `"full"` (a covariance matrix per
#'   state) or `"diagonal"` (independent series within a state).
#' @param k Former name of `n_states`; it still works, with a warning of
#'   class `pellandro_warning_deprecated`.
#' @param seed `NULL`, or a seed for [set.seed()] (a finite number within
#'   the integer range): the random starts are then drawn after
#'   `set.seed(seed)` and the caller's random number state is restored
#'   afterwards, so the fit is reproducible and leaves the session's stream
#'   as it was.
#' @return An object of class `pellandro_hmm`, a list with
#'   \item{mean, sd}{the means (increasing) and standard deviations of the
#'     states' emission distributions;}
#'   \item{emission}{the family's parameters, a list of one named vector
#'     per parameter (see the section Families);}
#'   \item{family}{the emission family;}
#'   \item{covariance, covariance_type}{for several series: the state
#'     covariance matrices and `"full"` or `"diagonal"`;}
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
#'   `logLik()` (with `df` the number of free parameters, see the section
#'   How many states the data allow), hence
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
#' # Counts of discoveries per year, and geyser eruption durations.
#' fit_hmm(discoveries, n_states = 2, family = "poisson", seed = 1)
#' coef(fit_hmm(faithful$eruptions, n_states = 2, family = "gamma", seed = 1))
#' # Four stock indices' daily log returns, switching together.
#' fit_hmm(diff(log(EuStockMarkets)), n_states = 2, seed = 1)
#' predict(fit, n_ahead = 3)
#' @export
fit_hmm <- function(x, n_states, family = "gaussian", n_starts = 5L,
                    max_iter = 500L, tol = 1e-8, var_floor = NULL,
                    times = NULL, seed = NULL, covariance = "full", k) {
  call <- sys.call()
  if (renamed_arg("k", "n_states", !missing(k), !missing(n_states), call)) {
    n_states <- k
  }
  check_supplied(missing(x), "x", call, "the series to fit")
  check_supplied(missing(n_states), "n_states", call, "the number of states")
  if (hmm_is_multivariate(x)) {
    k <- check_whole(n_states, "n_states", call, lower = 1L)
    family <- check_choice(family, hmm_family_names, "family", call)
    if (family != "gaussian") {
      arg_error(call, "family", "\"gaussian\" for several series",
                sprintf("\"%s\"", family), "value")
    }
    covariance <- check_choice(covariance, c("full", "diagonal"),
                               "covariance", call)
    n_starts <- check_whole(n_starts, "n_starts", call, lower = 1L)
    max_iter <- check_whole(max_iter, "max_iter", call, lower = 1L)
    tol <- check_number(tol, "tol", call, lower = 0, open = TRUE)
    if (!is.null(seed)) seed <- check_seed(seed, "seed", call)
    return(fit_hmm_multi(x, k, n_starts, max_iter, tol, var_floor, times,
                         seed, covariance, call))
  }
  covariance <- check_choice(covariance, c("full", "diagonal"), "covariance",
                             call)
  series <- read_series(x, "x", call, allow_na = TRUE,
                        what = "a numeric vector or a univariate ts, zoo or xts series")
  v <- series$values
  tt <- hmm_times(times, series$times, length(v), call)
  k <- check_whole(n_states, "n_states", call, lower = 1L)
  family <- check_choice(family, hmm_family_names, "family", call)
  fam <- hmm_family(family)
  n_starts <- check_whole(n_starts, "n_starts", call, lower = 1L)
  max_iter <- check_whole(max_iter, "max_iter", call, lower = 1L)
  tol <- check_number(tol, "tol", call, lower = 0, open = TRUE)
  if (!is.null(seed)) seed <- check_seed(seed, "seed", call)
  if (!is.null(var_floor) && !fam$floored) {
    arg_error(call, "var_floor",
              sprintf("NULL for the %s family (it bounds the variances of the gaussian and lognormal families only)",
                      family), describe(var_floor), "value")
  }
  seen <- v[!is.na(v)]
  if (!length(seen)) {
    arg_error(call, "x", "observed at least once", "NA throughout", "missing")
  }
  hmm_check_support(v, family, call)
  hmm_check_size(k, hmm_df(k, family), length(seen), family, call)
  # The Gaussian family on log(x) is the lognormal family: its
  # log-likelihood is that of log(x) less sum(log(x)).
  w <- if (family == "lognormal") log(v) else v
  seen_w <- w[!is.na(w)]
  # EM runs on the series in units of its own, so that nothing depends on
  # the units of x: for the Gaussian family (and log(x) of the lognormal)
  # the standardised series, where values near 1e-170 or an outlier of
  # 1e155 (whose squares leave the double range) fit as the same series in
  # other units would; gamma and exponential values are divided by their
  # geometric mean; counts stay as they are.
  st <- fam$scale(seen_w)
  z <- to_z(w, st)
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
  if (!fam$floored) var_floor <- NULL

  if (!is.null(seed) && n_starts > 1L) {
    restore <- save_seed()
    on.exit(restore(), add = TRUE)
    set.seed(seed)
  }
  starts <- lapply(hmm_starts(z[!is.na(z)], k, n_starts, floor_z),
                   fam$start)
  # The log-likelihood of x is that of z less log(scale) per observed value
  # (and less sum(log(x)) for the lognormal family).
  jacobian <- length(seen) * st$log_scale
  if (family == "lognormal") jacobian <- jacobian + sum(seen_w)
  em <- hmm_best_start(starts, z, fam, n_starts, max_iter, tol, floor_z,
                       jacobian, k, call)
  best <- em$best
  start_ll <- em$start_ll

  # Number the states by increasing mean.
  o <- fam$order(best, st)
  par_z <- lapply(best[fam$par], function(p) p[o])
  emission <- fam$from_z(par_z, st)
  moments <- hmm_moments(family, emission)
  transition <- best$transition[o, o, drop = FALSE]
  initial <- best$initial[o]
  posterior <- best$posterior[, o, drop = FALSE]
  labels <- paste0("state", seq_len(k))
  emission <- lapply(emission, stats::setNames, labels)
  mean <- stats::setNames(moments$mean, labels)
  sd <- stats::setNames(moments$sd, labels)
  names(initial) <- labels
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
    c(list(mean = mean, sd = sd, emission = emission),
      list(transition = transition, initial = initial,
         loglik = best$loglik - jacobian,
         loglik_path = best$loglik_path - jacobian,
         iterations = iterations, converged = best$converged,
         start_loglik = start_ll, posterior = posterior, states = NULL,
         family = family, tol = tol, max_iter = max_iter,
         var_floor = var_floor, seed = seed, x = v,
         time = as_time(tt$numbers, tt$template), call = call)),
    class = "pellandro_hmm"
  )
  # Decoded from the returned parameters, as predict() decodes new data.
  fit$states <- viterbi_call(hmm_fit_log_emission(fit, v, st),
                             log(transition), log(initial))
  if (family == "gaussian") {
    hmm_warn_floor(v, mean, sd, fit$states, var_floor, call)
  } else if (family == "lognormal") {
    hmm_warn_floor(w, emission$meanlog, emission$sdlog, fit$states, var_floor,
                   call, "sdlog (the standard deviation of log(x))")
  } else if (family == "gamma") {
    hmm_warn_shape(v, emission$shape, fit$states, call)
  }
  fit
}

# A state whose standard deviation sits at the floor has collapsed onto a
# value that the series repeats: the likelihood grows without bound there and
# only the floor holds it, so the fit's log-likelihood (and criteria built on
# it) says more about the floor than about the series.
hmm_warn_floor <- function(x, mean, sd, states, var_floor, call,
                           what = "the standard deviation") {
  at_floor <- which(sd <= sqrt(var_floor) * (1 + 1e-6))
  if (!length(at_floor)) return(invisible())
  where <- vapply(at_floor, function(j) {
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
    "%s: %s of %s is at the variance floor ",
    "(sd = sqrt(var_floor) = %s): the state has collapsed onto repeated ",
    "or nearly equal values, which inflates the log-likelihood, so logLik(), ",
    "AIC() and BIC() of this fit are not comparable with other fits. Fit ",
    "fewer states, remove the repeated values if they are not data, or ",
    "raise `var_floor` to the square of the smallest standard deviation a ",
    "regime can plausibly have."),
    call_label(call), what, paste(where, collapse = " and "),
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
# what decoding and smoothing new observations need, for every family (and
# several series: the density of each row's observed cells, 0 for a row
# observed nowhere). Gaussian emissions are
# evaluated on the scale the fit was computed on (the fitted series centred
# and divided by its robust scale), where neither the values nor their
# squares leave the double range; the log densities differ from those of x
# by the same constant in every state and row, which neither the posteriors
# nor the decoded path depend on.
hmm_fit_log_emission <- function(fit, x, st = robust_scale(fit$x[!is.na(fit$x)])) {
  if (!is.null(fit$covariance)) {
    x <- matrix(as.numeric(x), NROW(x))
    return(mv_log_emission(x, list(mean = fit$mean, cov = fit$covariance),
                           missing_patterns(x)))
  }
  e <- fit$emission
  switch(fit$family,
         gaussian = {
           z <- to_z(x, st)
           mean <- to_z(unname(fit$mean), st)
           sd <- unname(fit$sd) * st$pre / st$scale
           gaussian_far_rows(gaussian_log_emission(z, mean, sd), z, mean, sd)
         },
         lognormal = column_log_emission(x, e$meanlog, function(x, j)
           stats::dlnorm(x, e$meanlog[j], e$sdlog[j], log = TRUE)),
         hmm_family(fit$family)$log_emission(x, e))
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

# EM from every start (on the series in its own units, `z`); the run of the
# highest log-likelihood and each start's log-likelihood in the units of x
# (less `jacobian`). No start with a finite likelihood is an error.
hmm_best_start <- function(starts, z, fam, n_starts, max_iter, tol, floor_z,
                           jacobian, k, call) {
  progress <- progress_start(n_starts * max_iter)
  runs <- lapply(seq_along(starts), function(i) {
    hmm_em(starts[[i]], x = z, max_iter = max_iter, tol = tol,
           var_floor = floor_z, offset = jacobian, progress = progress,
           label = sprintf("start %d of %d", i, n_starts), family = fam)
  })
  start_ll <- vapply(runs, function(r) r$loglik, numeric(1)) - jacobian
  best <- runs[[which.max(start_ll)]]
  if (!is.finite(best$loglik)) {
    stop_pellandro(sprintf(
      "%s: the likelihood of every start is zero or not finite; the series cannot be fitted with %d states.",
      call_label(call), k), "value", call = call)
  }
  list(best = best, start_ll = start_ll)
}

# EM from one start. Each loop runs the E-step at the current parameters and
# then stops (keeping them) or moves to the M-step's parameters. `offset` is
# what the log-likelihood of x loses to that of the standardised series; it
# only labels the progress, as the stopping rule is free of units. Progress
# counts one step per iteration and the unused iterations when the start
# ends, so that every start fills max_iter steps of the bar.
hmm_em <- function(start, x, max_iter, tol, var_floor, offset = 0,
                   progress = NULL, label = "", family = hmm_family("gaussian")) {
  par <- start
  path <- numeric(max_iter)
  converged <- FALSE
  basis <- family$prepare(x)
  fb <- NULL
  for (it in seq_len(max_iter)) {
    if (is.null(fb)) {
      fb <- hmm_fb_call(family$log_emission(x, par, basis),
                        log(par$transition), log(par$initial))
    }
    path[it] <- fb$loglik
    progress_step(progress, 1, function() sprintf(
      "EM %s, iteration %d, log-likelihood %s", label, it,
      format(fb$loglik - offset, digits = 8)))
    if (!is.finite(fb$loglik)) break
    slow <- it > 1L && hmm_em_converged(path[it - 1L], path[it], tol)
    if (slow || (it > 2L && hmm_em_crawling(path[it - 2:0]))) {
      jump <- hmm_em_probe(par, fb, x, tol, var_floor, family, basis)
      if (slow && is.null(jump)) {
        converged <- TRUE
        break
      }
      if (it == max_iter) break
      # EM goes on from the extrapolated parameters, whose E-step is the
      # next iteration's.
      if (!is.null(jump)) {
        par <- jump$par
        fb <- jump$fb
        next
      }
    }
    if (it == max_iter) break
    par <- family$mstep(x, fb, par, var_floor, basis)
    fb <- NULL
  }
  progress_step(progress, max_iter - it, sprintf(
    "EM %s done after %d iterations", label, it), flush = TRUE)
  c(par, list(loglik = fb$loglik, loglik_path = path[seq_len(it)],
              converged = converged, posterior = fb$gamma))
}

# The stopping rule of EM: the log-likelihood rose by less than
# tol * (1 + |previous|). The log-likelihoods are those of the standardised
# series, whose size does not depend on the units of x (the log-likelihood
# of x differs from it by n log(scale)), so neither does the rule.
hmm_em_converged <- function(previous, current, tol) {
  current - previous < tol * (1 + abs(previous))
}

# Once a step gains less than the rule asks, EM has reached a maximum, or
# it is crawling along a ridge of a flat likelihood, where each step gains
# little but thousands of steps in the same direction gain much (two states
# of nearly equal parameters pulling apart). The next EM step, taken 4, 16,
# ..., 4096 times over, tells them apart: the longest of these steps that
# keeps raising the log-likelihood (and keeps every probability in [0, 1]
# and the scales within their bounds) is returned, with its E-step, when it
# gains what the rule asks; NULL otherwise, and EM stops where it is. The
# steps are in the units EM works in, so the check is as free of units as
# the rule. Several series fit without it (a step of a covariance matrix
# need not stay one).
hmm_em_probe <- function(par, fb, x, tol, var_floor, family, basis) {
  if (is.null(family$par)) return(NULL)
  step <- family$mstep(x, fb, par, var_floor, basis)
  fields <- c(family$par, "transition", "initial")
  best <- NULL
  best_ll <- fb$loglik
  for (a in 4^(1:6)) {
    cand <- par
    for (f in fields) cand[[f]] <- par[[f]] + a * (step[[f]] - par[[f]])
    if (!hmm_em_valid(cand, family, var_floor)) break
    fb_a <- hmm_fb_call(family$log_emission(x, cand, basis),
                        log(cand$transition), log(cand$initial))
    if (!(is.finite(fb_a$loglik) && fb_a$loglik > best_ll)) break
    best <- list(par = cand, fb = fb_a)
    best_ll <- fb_a$loglik
  }
  if (is.null(best) || hmm_em_converged(fb$loglik, best_ll, tol)) return(NULL)
  best
}

# Whether EM is crawling: the last of three log-likelihoods gained at
# least 0.9 of what the one before gained.
hmm_em_crawling <- function(ll) {
  ll[3L] - ll[2L] >= 0.9 * (ll[2L] - ll[1L])
}

# Whether extrapolated parameters are ones the M-step could have given.
hmm_em_valid <- function(par, family, var_floor) {
  prob <- c(par$transition, par$initial)
  if (!all(prob >= 0 & prob <= 1)) return(FALSE)
  scales <- setdiff(family$par, "mean")
  ok <- vapply(scales, function(f) {
    v <- par[[f]]
    switch(f,
           sd = all(v >= sqrt(var_floor)),
           shape = all(v > 0 & v <= hmm_shape_max),
           all(v >= 0))
  }, logical(1))
  all(ok)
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

# The M-step of the families other than the Gaussian (whose own is
# hmm_mstep()). Missing observations carry no weight in the emission
# parameters; their posteriors still count in the transitions (through xi)
# and the initial distribution. `emission` estimates a family's parameters from the observed
# values `xo`, their posteriors `go` and the states' weights `w`; states
# without weight (not `live`) keep theirs.
hmm_mstep_with <- function(x, fb, par, var_floor, emission) {
  g <- fb$gamma
  seen <- !is.na(x)
  go <- g[seen, , drop = FALSE]
  xo <- x[seen]
  w <- colSums(go)
  live <- w > 1e-10 * length(xo)
  par <- emission(xo, go, w, live, par, var_floor)
  tr <- par$transition
  counts <- fb$xi
  rs <- rowSums(counts)
  moved <- rs > 0
  tr[moved, ] <- counts[moved, , drop = FALSE] / rs[moved]
  par$transition <- tr
  par$initial <- g[1L, ] / sum(g[1L, ])
  par
}

# A gamma state whose shape sits at its bound has collapsed onto repeated
# values, as a Gaussian state at the variance floor has.
hmm_warn_shape <- function(x, shape, states, call) {
  at_cap <- which(shape >= hmm_shape_max * (1 - 1e-9))
  if (!length(at_cap)) return(invisible())
  warn_pellandro(sprintf(paste0(
    "%s: the shape of %s is at its bound (%s, a coefficient of variation of ",
    "%s): the state has collapsed onto repeated or nearly equal values, ",
    "which inflates the log-likelihood, so logLik(), AIC() and BIC() of this ",
    "fit are not comparable with other fits. Fit fewer states, or remove ",
    "the repeated values if they are not data."),
    call_label(call), paste(names(shape)[at_cap], collapse = " and "),
    format(hmm_shape_max), format(1 / sqrt(hmm_shape_max))),
    "variance_floor", call = call)
}

# Free parameters: k(k - 1) transition and k - 1 initial probabilities, and
# one or two emission parameters per state.
hmm_df <- function(k, family = "gaussian") {
  per_state <- if (family %in% c("poisson", "exponential")) 1L else 2L
  k * k + per_state * k - 1L
}

# The emission families. Each works on the series in its own units (see
# fit_hmm()): `scale` gives those units, `start` turns a start's means and
# standard deviations into the family's parameters, `log_emission` and
# `mstep` are the E-step's densities and the M-step's estimates there, and
# `from_z` brings the estimates back to the units of x. The lognormal family
# is the Gaussian one on log(x).
hmm_family_names <- c("gaussian", "poisson", "gamma", "exponential",
                      "lognormal")

# The gamma shape is held at or below this bound: a coefficient of variation
# of 1e-3, where a state has collapsed onto repeated values.
hmm_shape_max <- 1e6

hmm_family <- function(family) {
  ratio_scale <- function(seen) {
    s <- exp(mean(log(seen)))
    list(centre = 0, scale = s, pre = 1, spread = 1, log_scale = log(s))
  }
  unit_scale <- function(seen) {
    list(centre = 0, scale = 1, pre = 1, spread = 1, log_scale = 0)
  }
  gaussian <- list(
    par = c("mean", "sd"), floored = TRUE, scale = robust_scale,
    start = identity, prepare = gaussian_basis,
    log_emission = function(x, par, basis) {
      gaussian_log_emission(x, par$mean, par$sd, basis)
    },
    mstep = hmm_mstep,
    order = function(par, st) order(par$mean),
    from_z = function(par, st) {
      list(mean = from_z(par$mean, st), sd = from_z(par$sd, st, FALSE))
    })
  switch(family,
    gaussian = gaussian,
    lognormal = utils::modifyList(gaussian, list(
      order = function(par, st) {
        e <- stats::setNames(gaussian$from_z(par, st), c("meanlog", "sdlog"))
        order(hmm_moments("lognormal", e)$mean)
      },
      from_z = function(par, st) {
        list(meanlog = from_z(par$mean, st), sdlog = from_z(par$sd, st, FALSE))
      })),
    poisson = list(
      par = "lambda", floored = FALSE, scale = unit_scale,
      start = function(s) list(lambda = s$mean, transition = s$transition,
                               initial = s$initial),
      prepare = function(x) NULL,
      log_emission = function(x, par, prep = NULL) {
        column_log_emission(x, par$lambda, function(x, j)
          stats::dpois(x, par$lambda[j], log = TRUE))
      },
      mstep = function(x, fb, par, var_floor, prep) {
        hmm_mstep_with(x, fb, par, var_floor, emission = function(xo, go, w, live,
                                                             par, var_floor) {
          par$lambda[live] <- (colSums(go * xo) / w)[live]
          par
        })
      },
      order = function(par, st) order(par$lambda),
      from_z = function(par, st) list(lambda = par$lambda)),
    exponential = list(
      par = "rate", floored = FALSE, scale = ratio_scale,
      start = function(s) list(rate = 1 / s$mean, transition = s$transition,
                               initial = s$initial),
      prepare = function(x) NULL,
      log_emission = function(x, par, prep = NULL) {
        column_log_emission(x, par$rate, function(x, j)
          stats::dexp(x, par$rate[j], log = TRUE))
      },
      mstep = function(x, fb, par, var_floor, prep) {
        hmm_mstep_with(x, fb, par, var_floor, emission = function(xo, go, w, live,
                                                             par, var_floor) {
          par$rate[live] <- (w / colSums(go * xo))[live]
          par
        })
      },
      order = function(par, st) order(-par$rate),
      from_z = function(par, st) list(rate = par$rate / st$scale)),
    gamma = list(
      par = c("shape", "rate"), floored = FALSE, scale = ratio_scale,
      start = function(s) {
        shape <- pmin(s$mean^2 / s$sd^2, hmm_shape_max)
        list(shape = shape, rate = shape / s$mean, transition = s$transition,
             initial = s$initial)
      },
      prepare = function(x) NULL,
      log_emission = function(x, par, prep = NULL) {
        column_log_emission(x, par$shape, function(x, j)
          stats::dgamma(x, par$shape[j], par$rate[j], log = TRUE))
      },
      mstep = function(x, fb, par, var_floor, prep) {
        hmm_mstep_with(x, fb, par, var_floor, emission = function(xo, go, w, live,
                                                             par, var_floor) {
          xbar <- colSums(go * xo) / w
          lbar <- colSums(go * log(xo)) / w
          shape <- gamma_shape(log(xbar) - lbar, hmm_shape_max)
          par$shape[live] <- shape[live]
          par$rate[live] <- (shape / xbar)[live]
          par
        })
      },
      order = function(par, st) order(par$shape / par$rate),
      from_z = function(par, st) {
        list(shape = par$shape, rate = par$rate / st$scale)
      }))
}

# Mean and standard deviation of each state's emission, in the units of x.
hmm_moments <- function(family, e) {
  switch(family,
    gaussian = list(mean = e$mean, sd = e$sd),
    poisson = list(mean = e$lambda, sd = sqrt(e$lambda)),
    exponential = list(mean = 1 / e$rate, sd = 1 / e$rate),
    gamma = list(mean = e$shape / e$rate, sd = sqrt(e$shape) / e$rate),
    lognormal = {
      m <- exp(e$meanlog + e$sdlog^2 / 2)
      list(mean = m, sd = m * sqrt(expm1(e$sdlog^2)))
    })
}

# The emission parameters of a fit (or of a list with `family` and
# `emission`), by name, in the units of x.
hmm_emission <- function(object) {
  if (!is.null(object$emission)) return(object$emission)
  list(mean = object$mean, sd = object$sd)
}


# One column of log densities per state; 0 where x is missing.
column_log_emission <- function(x, states, density) {
  le <- vapply(seq_along(states), function(j) density(x, j),
               numeric(length(x)))
  if (!is.matrix(le)) le <- matrix(le, length(x), length(states))
  le[is.na(x), ] <- 0
  le
}

# The gamma shape a maximising the weighted likelihood: the root of
# log(a) - digamma(a) = s, where s = log(weighted mean) - weighted mean of
# the logs (>= 0). The left side decreases and is convex, so Newton's
# method from the left of the root stays there; each step is held inside
# the bracket the iterates have found, and the shape at `cap` where s is
# too small for a root below it (a state on repeated values).
gamma_shape <- function(s, cap) {
  vapply(s, function(s) {
    f <- function(a) log(a) - digamma(a) - s
    if (!(s > 0) || f(cap) >= 0) return(cap)
    a <- (3 - s + sqrt((s - 3)^2 + 24 * s)) / (12 * s)
    lo <- 0
    hi <- cap
    for (i in seq_len(200L)) {
      fa <- f(a)
      if (fa > 0) lo <- a else hi <- a
      new <- a - fa / (1 / a - trigamma(a))
      if (!(new > lo && new < hi)) new <- if (lo > 0) sqrt(lo * hi) else hi / 2
      done <- abs(new - a) <= 1e-14 * a
      a <- new
      if (done) break
    }
    min(a, cap)
  }, numeric(1))
}

# Observed values outside a family's support are refused by position.
hmm_check_support <- function(v, fam_name, call, arg = "x") {
  bad_where <- function(bad, label) first_bad(v, !is.na(v) & bad, label)
  if (fam_name == "poisson") {
    if (any(v < 0, na.rm = TRUE)) {
      arg_error(call, arg, "counts (whole numbers >= 0) for the poisson family",
                bad_where(v < 0, "a negative value"), "value")
    }
    if (any(v != round(v), na.rm = TRUE)) {
      arg_error(call, arg, "counts (whole numbers >= 0) for the poisson family",
                bad_where(v != round(v), "a value that is not whole"), "value")
    }
  } else if (fam_name %in% c("gamma", "exponential", "lognormal")) {
    if (any(v <= 0, na.rm = TRUE)) {
      arg_error(call, arg, sprintf("positive for the %s family", fam_name),
                bad_where(v <= 0, "a value <= 0"), "value")
    }
  }
  invisible()
}

# A model with as many free parameters as observed values (or more) fits
# the data exactly or not at all; it is refused before any work.
hmm_check_size <- function(k, df, n_obs, family, call) {
  if (df < n_obs) return(invisible())
  most <- 0L
  while (hmm_df(most + 1L, family) < n_obs) most <- most + 1L
  stop_pellandro(sprintf(paste0(
    "%s: %d states of the %s family have %d free parameters, as many as or ",
    "more than the %d observed values of `x`; %s."),
    call_label(call), k, family, df, n_obs,
    if (most >= 1L) sprintf("fit at most %d state%s", most,
                            if (most == 1L) "" else "s") else
      "the series is too short for any model of this family"),
    "length", call = call)
}


# Several series: Gaussian emissions with a mean vector and a covariance
# matrix per state (full, or diagonal), NA allowed in any cell.
hmm_is_multivariate <- function(x) {
  is.data.frame(x) || length(dim(x)) == 2L && ncol(x) > 1L
}

# The values (T x d, columns named), times and name of several series.
read_multi_series <- function(x, call, arg = "x") {
  what <- "a numeric matrix, a multivariate ts, zoo or xts series or a data frame of numeric columns"
  if (is.data.frame(x)) {
    num <- vapply(x, function(col) is.numeric(col) && !is.object(col), TRUE)
    if (!all(num)) {
      arg_error(call, arg, what, sprintf("a data frame whose column `%s` is %s",
                                         names(x)[!num][1L],
                                         describe(x[[which(!num)[1L]]])),
                "type")
    }
    m <- matrix(as.numeric(unlist(x, use.names = FALSE)), nrow(x), ncol(x),
                dimnames = list(NULL, names(x)))
    times <- NULL
  } else {
    known <- !is.object(x) || stats::is.ts(x) || is_zoo(x)
    if (!is.numeric(x) || !known) arg_error(call, arg, what, describe(x), "type")
    times <- if (stats::is.ts(x)) {
      list(numbers = as.numeric(stats::time(x)), template = numeric_template(),
           step = stats::deltat(x))
    } else read_series(x[, 1L], arg, call, allow_na = TRUE, what = what)$times
    m <- matrix(as.numeric(unclass(x)), nrow(x), ncol(x),
                dimnames = list(NULL, colnames(x)))
  }
  if (is.null(colnames(m)) || anyNA(colnames(m))) {
    colnames(m) <- paste0("series", seq_len(ncol(m)))
  }
  bad <- is.nan(m) | !is.na(m) & !is.finite(m)
  if (any(bad)) {
    rc <- which(bad, arr.ind = TRUE)[1L, ]
    arg_error(call, arg, "finite or NA",
              sprintf("%s at [%d, %d]", format(m[rc[[1L]], rc[[2L]]]),
                      rc[[1L]], rc[[2L]]), "value")
  }
  if (!nrow(m)) arg_error(call, arg, "of one row or more", "empty", "length")
  list(values = m, times = times)
}

hmm_df_multi <- function(k, d, covariance) {
  per_state <- d + if (covariance == "full") d * (d + 1L) / 2L else d
  as.integer(k * k - 1L + k * per_state)
}

fit_hmm_multi <- function(x, k, n_starts, max_iter, tol, var_floor, times,
                          seed, covariance, call) {
  series <- read_multi_series(x, call)
  v <- series$values
  d <- ncol(v)
  tt <- hmm_times(times, series$times, nrow(v), call)
  n_obs <- sum(!is.na(v))
  if (!n_obs) arg_error(call, "x", "observed at least once", "NA throughout",
                        "missing")
  df <- hmm_df_multi(k, d, covariance)
  if (df >= n_obs) {
    most <- 0L
    while (hmm_df_multi(most + 1L, d, covariance) < n_obs) most <- most + 1L
    stop_pellandro(sprintf(paste0(
      "%s: %d states with %s covariances of %d series have %d free ",
      "parameters, as many as or more than the %d observed values of `x`; %s."),
      call_label(call), k, covariance, d, df, n_obs,
      if (most >= 1L) sprintf("fit at most %d state%s", most,
                              if (most == 1L) "" else "s") else
        "the series are too short for any model"), "length", call = call)
  }
  # Each column standardised by its own robust scale (see robust_scale()).
  st <- lapply(seq_len(d), function(i) robust_scale(v[!is.na(v[, i]), i]))
  z <- v
  for (i in seq_len(d)) z[, i] <- to_z(v[, i], st[[i]])
  seen_rows <- which(rowSums(!is.na(z)) > 0L)
  distinct <- nrow(unique(z[seen_rows, , drop = FALSE]))
  if (distinct < k) {
    stop_pellandro(sprintf(
      "%s: `x` has %d distinct observed rows, fewer than the %d states of `n_states`.",
      call_label(call), distinct, k), "value", call = call)
  }
  spread <- vapply(st, function(s) s$spread, 1)
  if (is.null(var_floor)) {
    floor_z <- 1e-6 * spread^2
  } else {
    var_floor <- check_number(var_floor, "var_floor", call, 0, open = TRUE)
    floor_z <- vapply(st, function(s) var_floor * s$pre / s$scale * s$pre / s$scale, 1)
  }
  # The floor is on the eigenvalues of each state's covariance of the
  # standardised series (on its variances when diagonal).
  floor_z <- min(floor_z)
  if (!(floor_z > 0 && is.finite(floor_z))) {
    arg_error(call, "var_floor", "within the double range once divided by the squared scales of `x`",
              describe(var_floor), "value")
  }
  if (!is.null(seed) && n_starts > 1L) {
    restore <- save_seed()
    on.exit(restore(), add = TRUE)
    set.seed(seed)
  }
  pat <- missing_patterns(z)
  fam <- list(
    prepare = function(x) NULL,
    log_emission = function(x, par, prep) mv_log_emission(x, par, pat),
    mstep = function(x, fb, par, var_floor, prep) {
      mv_mstep(x, fb, par, var_floor, pat, covariance)
    })
  starts <- mv_starts(z, seen_rows, k, n_starts, floor_z, covariance)
  jacobian <- sum(vapply(seq_len(d), function(i)
    sum(!is.na(v[, i])) * st[[i]]$log_scale, 1))
  em <- hmm_best_start(starts, z, fam, n_starts, max_iter, tol, floor_z,
                       jacobian, k, call)
  best <- em$best
  start_ll <- em$start_ll
  o <- order(best$mean[, 1L])
  par_z <- list(mean = best$mean[o, , drop = FALSE],
                cov = best$cov[, , o, drop = FALSE])
  labels <- paste0("state", seq_len(k))
  scale <- vapply(st, function(s) s$scale / s$pre, 1)
  mean <- par_z$mean
  for (i in seq_len(d)) mean[, i] <- from_z(mean[, i], st[[i]])
  cov <- par_z$cov
  for (j in seq_len(k)) cov[, , j] <- cov[, , j] * outer(scale, scale)
  cols <- colnames(v)
  dimnames(mean) <- list(labels, cols)
  dimnames(cov) <- list(cols, cols, labels)
  sd <- t(vapply(seq_len(k), function(j) sqrt(diag(cov[, , j])), numeric(d)))
  if (d == 1L) sd <- t(sd)
  dimnames(sd) <- list(labels, cols)
  transition <- best$transition[o, o, drop = FALSE]
  initial <- stats::setNames(best$initial[o], labels)
  dimnames(transition) <- list(from = labels, to = labels)
  posterior <- best$posterior[, o, drop = FALSE]
  colnames(posterior) <- labels
  states <- viterbi_call(mv_log_emission(z, par_z, pat), log(transition),
                         log(initial))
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
  low <- vapply(seq_len(k), function(j) {
    min(eigen(par_z$cov[, , j], symmetric = TRUE, only.values = TRUE)$values)
  }, 1) <= floor_z * (1 + 1e-6)
  if (any(low)) {
    warn_pellandro(sprintf(paste0(
      "%s: the covariance of %s is at the variance floor: the state has ",
      "collapsed onto repeated or nearly equal values (or onto a line), ",
      "which inflates the log-likelihood, so logLik(), AIC() and BIC() of ",
      "this fit are not comparable with other fits. Fit fewer states, ",
      "remove the repeated values if they are not data, or raise ",
      "`var_floor`."), call_label(call), paste(labels[low], collapse = " and ")),
      "variance_floor", call = call)
  }
  structure(
    list(mean = mean, sd = sd, covariance = cov,
         emission = list(mean = mean, covariance = cov),
         transition = transition, initial = initial,
         loglik = best$loglik - jacobian,
         loglik_path = best$loglik_path - jacobian,
         iterations = iterations, converged = best$converged,
         start_loglik = start_ll, posterior = posterior, states = states,
         family = "gaussian", covariance_type = covariance, tol = tol,
         max_iter = max_iter, var_floor = var_floor, seed = seed, x = v,
         time = as_time(tt$numbers, tt$template), call = call),
    class = "pellandro_hmm"
  )
}

# Rows grouped by which of their cells are observed.
missing_patterns <- function(z) {
  key <- apply(!is.na(z), 1L, function(r) paste(as.integer(r), collapse = ""))
  groups <- split(seq_len(nrow(z)), key)
  obs <- lapply(groups, function(r) which(!is.na(z[r[1L], ])))
  keep <- lengths(obs) > 0L
  list(rows = unname(groups[keep]), obs = unname(obs[keep]))
}

# Log densities of the observed cells of each row (the marginal of the
# state's Gaussian on them); 0 for a row observed nowhere.
mv_log_emission <- function(z, par, pat) {
  k <- nrow(par$mean)
  le <- matrix(0, nrow(z), k)
  for (g in seq_along(pat$rows)) {
    r <- pat$rows[[g]]
    o <- pat$obs[[g]]
    zo <- z[r, o, drop = FALSE]
    for (j in seq_len(k)) {
      ch <- chol(par$cov[o, o, j])
      dev <- t(zo) - par$mean[j, o]
      q <- backsolve(ch, dev, transpose = TRUE)
      le[r, j] <- -0.5 * colSums(q * q) - sum(log(diag(ch))) -
        0.5 * length(o) * log(2 * pi)
    }
  }
  le
}

# The exact M-step with missing cells: each state's mean and covariance
# from the rows' conditional expectations of their missing cells given the
# observed ones (and the conditional covariance those leave), under the
# current parameters. Rows observed nowhere carry no weight. The
# covariance's eigenvalues are held at or above the floor (the constrained
# maximum), or its variances when diagonal.
mv_mstep <- function(x, fb, par, var_floor, pat, covariance) {
  g <- fb$gamma
  k <- ncol(g)
  d <- ncol(x)
  n_seen <- sum(lengths(pat$rows))
  mean <- par$mean
  cov <- par$cov
  for (j in seq_len(k)) {
    s1 <- numeric(d)
    s2 <- matrix(0, d, d)
    w <- 0
    for (p in seq_along(pat$rows)) {
      r <- pat$rows[[p]]
      o <- pat$obs[[p]]
      m <- setdiff(seq_len(d), o)
      gr <- g[r, j]
      xh <- x[r, , drop = FALSE]
      cond <- matrix(0, d, d)
      if (length(m)) {
        s_om <- matrix(cov[o, m, j], length(o), length(m))
        b <- solve(cov[o, o, j], s_om)
        dev <- sweep(x[r, o, drop = FALSE], 2L, mean[j, o])
        xh[, m] <- sweep(dev %*% b, 2L, mean[j, m], "+")
        cond[m, m] <- cov[m, m, j] - crossprod(s_om, b)
      }
      sw <- sum(gr)
      w <- w + sw
      s1 <- s1 + colSums(gr * xh)
      s2 <- s2 + crossprod(xh * gr, xh) + sw * cond
    }
    if (!(w > 1e-10 * n_seen)) next
    mu <- s1 / w
    sigma <- s2 / w - tcrossprod(mu)
    sigma <- (sigma + t(sigma)) / 2
    if (covariance == "diagonal") {
      sigma <- diag(pmax(diag(sigma), var_floor), d)
    } else {
      e <- eigen(sigma, symmetric = TRUE)
      if (min(e$values) < var_floor) {
        sigma <- e$vectors %*% (pmax(e$values, var_floor) * t(e$vectors))
        sigma <- (sigma + t(sigma)) / 2
      }
    }
    mean[j, ] <- mu
    cov[, , j] <- sigma
  }
  tr <- par$transition
  counts <- fb$xi
  rs <- rowSums(counts)
  moved <- rs > 0
  tr[moved, ] <- counts[moved, , drop = FALSE] / rs[moved]
  list(mean = mean, cov = cov, transition = tr, initial = g[1L, ] / sum(g[1L, ]))
}

# The first start cuts the rows, sorted by their mean standardised value,
# into k groups of equal size, with their means and the overall covariance;
# each further start takes k distinct rows as its means.
mv_starts <- function(z, seen_rows, k, n_starts, floor_z, covariance) {
  d <- ncol(z)
  zs <- z[seen_rows, , drop = FALSE]
  centre <- colMeans(zs, na.rm = TRUE)
  filled <- zs
  for (i in seq_len(d)) filled[is.na(filled[, i]), i] <- centre[i]
  overall <- if (nrow(filled) > 1L) stats::cov(filled) else diag(1, d)
  overall <- (overall + t(overall)) / 2
  if (covariance == "diagonal") overall <- diag(diag(overall), d)
  e <- eigen(overall, symmetric = TRUE)
  overall <- e$vectors %*% (pmax(e$values, floor_z) * t(e$vectors))
  cov <- array(overall, c(d, d, k))
  score <- rowMeans(filled)
  rank <- order(score)
  group <- integer(nrow(filled))
  group[rank] <- ceiling(seq_along(rank) * k / length(rank))
  first <- t(vapply(seq_len(k), function(j)
    colMeans(filled[group == j, , drop = FALSE]), numeric(d)))
  if (d == 1L) first <- t(first)
  start <- function(m) {
    tr <- matrix(if (k > 1L) 0.1 / (k - 1L) else 1, k, k)
    if (k > 1L) diag(tr) <- 0.9
    list(mean = m, cov = cov, transition = tr, initial = rep(1 / k, k))
  }
  starts <- list(start(first))
  distinct <- which(!duplicated(filled))
  for (i in seq_len(n_starts - 1L)) {
    rows <- distinct[sample.int(length(distinct), k)]
    starts[[i + 1L]] <- start(filled[rows, , drop = FALSE])
  }
  starts
}
