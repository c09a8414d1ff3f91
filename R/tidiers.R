# Data-frame views of the results for the verbs of the generics package
# (the ones broom re-exports): tidy() one row per segment, state or
# parameter; glance() one row per fit; augment() one row per observation.
# Also the methods that have no meaning for a result and say so.

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom generics augment
#' @export
generics::augment

#' Tidy data frames of results
#'
#' Methods of the `tidy()`, `glance()` and `augment()` verbs of the
#' generics package (which broom re-exports), for the results of
#' [detect_changes()], [changes_path()], [fit_hmm()] and [fit_intervals()].
#' Each returns a plain data frame.
#'
#' * `tidy()`: one row per segment (with the standard error of its mean),
#'   per distinct segmentation of a path, per state, or per parameter of an
#'   interval fit (with standard errors and confidence limits).
#' * `glance()`: one row per fit: the number of observations, the
#'   log-likelihood, AIC, BIC, and the penalty and number of change points,
#'   or the number of states and the convergence of EM or of the optimiser.
#' * `augment()`: one row per observation: the time in the class of the
#'   input's times (numbers, Date, POSIXct, difftime), the value, the
#'   segment or decoded state, `.fitted` and `.resid`, and the segment
#'   variance or the posterior probability of each state. With `data`, a
#'   data frame with one row per observation, the columns are added to it
#'   instead of `time` and `value`.
#'
#' @param x A result of [detect_changes()], [changes_path()], [fit_hmm()]
#'   or [fit_intervals()].
#' @param data `NULL` or a data frame with one row per observation.
#' @param conf.level Confidence level of the intervals of an interval fit.
#' @param ... Unused.
#' @return A data frame.
#' @examples
#' fit <- detect_changes(Nile)
#' tidy(fit)
#' glance(fit)
#' head(augment(fit))
#'
#' set.seed(1)
#' hmm <- fit_hmm(regime_series, k = 3)
#' tidy(hmm)
#' glance(hmm)
#' head(augment(hmm))
#' @name pellandro_tidiers
NULL

# Adds the per-observation columns `cols` to `data` (or to time and value).
augment_frame <- function(x_time, x_value, cols, data, call) {
  n <- length(x_value)
  if (is.null(data)) {
    return(data.frame(time = x_time, value = x_value, cols,
                      check.names = FALSE))
  }
  if (!is.data.frame(data)) {
    arg_error(call, "data", "NULL or a data frame", describe(data), "type")
  }
  if (nrow(data) != n) {
    arg_error(call, "data",
              sprintf("a data frame of %d rows, one per observation", n),
              sprintf("a data frame of %d rows", nrow(data)), "length")
  }
  data <- as.data.frame(data)
  data[names(cols)] <- cols
  data
}

# ---- change points -------------------------------------------------------

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_changes <- function(x, ...) {
  seg <- x$segments
  v <- segment_model_variance(x)
  data.frame(segment = seq_len(nrow(seg)), start = seg$start, end = seg$end,
             n = seg$n, start_time = seg$start_time, end_time = seg$end_time,
             mean = seg$mean, std.error = sqrt(v / seg$n),
             variance = seg$variance, cost = seg$cost)
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_changes <- function(x, ...) {
  ll <- logLik(x)
  data.frame(n = length(x$x), logLik = as.numeric(ll),
             df = attr(ll, "df"), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             cost = x$cost, penalty = x$penalty,
             penalty_name = x$penalty_name,
             n_changes = length(x$changepoints), objective = x$objective)
}

#' @rdname pellandro_tidiers
#' @export
augment.pellandro_changes <- function(x, data = NULL, ...) {
  id <- segment_ids(x)
  fit <- x$segments$mean[id]
  cols <- data.frame(.segment = id, .fitted = fit, .resid = x$x - fit,
                     .variance = segment_model_variance(x)[id])
  augment_frame(x$time, x$x, cols, data, sys.call())
}

# ---- penalty paths -------------------------------------------------------

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_changes_path <- function(x, ...) {
  segs <- path_segmentations(x)
  segs$changepoints <- I(x$changepoints[segs$row])
  segs$row <- NULL
  segs
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_changes_path <- function(x, ...) {
  segs <- path_segmentations(x)
  lo <- if (identical(x$type, "exact")) x$penalty_range[1L] else
    min(x$path$penalty)
  hi <- if (identical(x$type, "exact")) x$penalty_range[2L] else
    max(x$path$penalty)
  data.frame(n = length(x$fits[[1L]]$x), type = x$type,
             cost = x$fits[[1L]]$cost, penalty_from = lo, penalty_to = hi,
             n_segmentations = nrow(segs),
             min_changes = min(segs$n_changes),
             max_changes = max(segs$n_changes))
}

#' @export
nobs.pellandro_changes_path <- function(object, ...) length(object$fits[[1L]]$x)

# Methods that need one fit, called on an object that holds several: the
# error names the method, what the object holds, and where one fit is.
stop_no_single <- function(what, holds, advice, call) {
  noun <- switch(what, logLik = "log-likelihood", coef = "set of coefficients",
                 nobs = "number of observations", "set of values")
  stop_pellandro(sprintf("%s() of a %s, so there is no single %s; %s.", what,
                         holds, noun, advice), "method", call = call)
}

no_single_fit <- function(object, what) {
  stop_no_single(what, sprintf("changes_path() result: the path holds %d segmentations",
                               length(object$fits)),
                 "take one with select_changes() or from `$fits`", sys.call(-1L))
}

#' @export
fitted.pellandro_changes_path <- function(object, ...) no_single_fit(object, "fitted")

#' @export
residuals.pellandro_changes_path <- function(object, ...) no_single_fit(object, "residuals")

#' @export
coef.pellandro_changes_path <- function(object, ...) no_single_fit(object, "coef")

#' @export
logLik.pellandro_changes_path <- function(object, ...) no_single_fit(object, "logLik")

# ---- hidden-Markov models ------------------------------------------------

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_hmm <- function(x, ...) {
  k <- length(x$mean)
  stay <- pmin(diag(x$transition), 1 - 1e-12)
  data.frame(state = seq_len(k), mean = unname(x$mean), sd = unname(x$sd),
             initial = unname(x$initial), stationary = hmm_stationary(x$transition),
             persistence = unname(diag(x$transition)),
             expected_duration = 1 / (1 - stay),
             n_decoded = tabulate(x$states, k))
}

# Stationary distribution of a transition matrix (left eigenvector for the
# eigenvalue 1); NA when it is not unique.
hmm_stationary <- function(tr) {
  k <- nrow(tr)
  a <- rbind(t(tr) - diag(k), rep(1, k))
  sol <- tryCatch(qr.solve(a, c(rep(0, k), 1)), error = function(e) NULL)
  if (is.null(sol) || qr(a)$rank < k) return(rep(NA_real_, k))
  as.numeric(sol)
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_hmm <- function(x, ...) {
  ll <- logLik(x)
  data.frame(n = length(x$x), n_missing = sum(is.na(x$x)),
             logLik = as.numeric(ll), df = attr(ll, "df"),
             AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             n_states = length(x$mean), converged = x$converged,
             iterations = x$iterations, n_starts = length(x$start_loglik))
}

#' @rdname pellandro_tidiers
#' @export
augment.pellandro_hmm <- function(x, data = NULL, ...) {
  fit <- as.numeric(x$posterior %*% x$mean)
  post <- x$posterior
  colnames(post) <- paste0(".p_", names(x$mean))
  cols <- data.frame(.state = x$states, .fitted = fit, .resid = x$x - fit,
                     post, check.names = FALSE)
  augment_frame(x$time, x$x, cols, data, sys.call())
}

# ---- interval fits -------------------------------------------------------

#' @export
as.data.frame.pellandro_interval_fit <- function(x, row.names = NULL,
                                                 optional = FALSE, ...) {
  out <- x$states
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_interval_fit <- function(x, conf.level = 0.95, ...) {
  conf.level <- check_number(conf.level, "conf.level", sys.call(), 0, 1,
                             open = TRUE)
  q <- stats::qnorm(1 - (1 - conf.level) / 2)
  est <- x$coefficients
  se <- x$se[names(est)]
  # Intervals of the positive parameters from the log scale, as summary().
  data.frame(term = c(names(est), "nu0"),
             estimate = c(unname(est), x$nu0),
             std.error = c(unname(se), x$se_nu0),
             conf.low = c(unname(est * exp(-q * se / est)),
                          x$nu0 - q * x$se_nu0),
             conf.high = c(unname(est * exp(q * se / est)),
                           x$nu0 + q * x$se_nu0),
             fixed = c(!names(est) %in% x$free, FALSE))
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_interval_fit <- function(x, ...) {
  ll <- logLik(x)
  data.frame(n = x$n, n_used = x$n_used, logLik = as.numeric(ll),
             df = attr(ll, "df"), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             sig2 = x$sig2, nu0 = x$nu0, converged = x$convergence == 0L,
             convergence = x$convergence, method = x$method)
}

#' @rdname pellandro_tidiers
#' @export
augment.pellandro_interval_fit <- function(x, data = NULL, ...) {
  s <- x$states
  cols <- data.frame(.fitted = s$implied_rr, .resid = s$std_innov,
                     .resid_ungated = s$innovations_diagnostic,
                     .gate = s$gate_multiplier, .used = s$used)
  augment_frame(s$time, s$rr, cols, data, sys.call())
}

# ---- fits of many series -------------------------------------------------

#' @export
as.data.frame.pellandro_interval_fits <- function(x, row.names = NULL,
                                                  optional = FALSE, ...) {
  out <- x$estimates
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

#' @export
coef.pellandro_interval_fits <- function(object, ...) {
  est <- object$estimates
  m <- as.matrix(est[interval_param_names])
  rownames(m) <- est$series
  m
}

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_interval_fits <- function(x, conf.level = 0.95, ...) {
  rows <- lapply(names(x$fits), function(id) {
    f <- x$fits[[id]]
    if (!inherits(f, "pellandro_interval_fit")) return(NULL)
    cbind(series = id, tidy(f, conf.level = conf.level))
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(series = character(), term = character(),
                      estimate = numeric(), std.error = numeric(),
                      conf.low = numeric(), conf.high = numeric(),
                      fixed = logical())
  }
  rownames(out) <- NULL
  out
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_interval_fits <- function(x, ...) {
  rows <- lapply(names(x$fits), function(id) {
    f <- x$fits[[id]]
    if (inherits(f, "pellandro_interval_fit")) {
      return(cbind(series = id, ok = TRUE, glance(f), error = NA_character_))
    }
    data.frame(series = id, ok = FALSE, n = NA_integer_, n_used = NA_integer_,
               logLik = NA_real_, df = NA_integer_, AIC = NA_real_,
               BIC = NA_real_, sig2 = NA_real_, nu0 = NA_real_,
               converged = NA, convergence = NA_integer_,
               method = NA_character_, error = conditionMessage(f))
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  out
}

many_fits_error <- function(object, what) {
  stop_no_single(what, sprintf("fit_intervals_many() result: it holds %d separate fits",
                               length(object$fits)),
                 "use the fit of one series from `$fits`, or glance() for one row per series",
                 sys.call(-1L))
}

#' @export
fitted.pellandro_interval_fits <- function(object, ...) many_fits_error(object, "fitted")

#' @export
residuals.pellandro_interval_fits <- function(object, ...) many_fits_error(object, "residuals")

#' @export
logLik.pellandro_interval_fits <- function(object, ...) many_fits_error(object, "logLik")

#' @export
nobs.pellandro_interval_fits <- function(object, ...) many_fits_error(object, "nobs")

# ---- one evaluation of the interval model ----------------------------------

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
    "the evaluation kept no per-interval diagnostics; call interval_loglik() with states = TRUE"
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
