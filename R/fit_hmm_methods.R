# The methods of a hidden-Markov fit (class pellandro_hmm): print(),
# summary(), the stats generics, predict() and the tidiers; the plot is in
# fit_hmm_plot.R.

#' @export
print.pellandro_hmm <- function(x, digits = max(3L, getOption("digits") - 3L),
                                ...) {
  if (hmm_is_multi_fit(x)) return(print_hmm_multi(x, digits))
  k <- length(x$mean)
  cat(hmm_family_label(x), " hidden-Markov model with ", k, if (k == 1L) " state" else
      " states", ", fitted by EM (n = ", length(x$x),
      if (anyNA(x$x)) paste0(", of which ", sum(is.na(x$x)), " missing"),
      ")\n", sep = "")
  cat("  log-likelihood ", format(x$loglik, digits = digits + 2L),
      " (df = ", hmm_df(k, hmm_family_of(x)), "), ",
      if (x$converged) "converged" else "not converged", " after ",
      x$iterations, " iterations; best of ", length(x$start_loglik),
      if (length(x$start_loglik) == 1L) " start" else " starts", "\n\n",
      sep = "")
  tab <- data.frame(hmm_state_parameters(x), initial = x$initial,
                    decoded = tabulate(x$states, k))
  print(tab, digits = digits)
  cat("\nTransition probabilities (row: from, column: to):\n")
  print(round(x$transition, digits), digits = digits)
  invisible(x)
}

#' @export
summary.pellandro_hmm <- function(object, ...) {
  ll <- logLik(object)
  k <- hmm_n_states(object)
  runs <- rle(object$states)
  structure(
    list(fit = object,
         criteria = c(logLik = as.numeric(ll), df = attr(ll, "df"),
                      AIC = stats::AIC(ll), BIC = stats::BIC(ll)),
         expected_duration = stats::setNames(
           1 / (1 - pmin(diag(object$transition), 1 - 1e-12)),
           rownames(object$transition)),
         visits = tabulate(runs$values, k)),
    class = "summary.pellandro_hmm"
  )
}

#' @export
print.summary.pellandro_hmm <- function(x, digits = max(3L, getOption("digits") - 3L),
                                        ...) {
  fit <- x$fit
  print(fit, digits = digits)
  cr <- x$criteria
  cat("\nlogLik ", format(cr[["logLik"]], digits = digits + 2L), ", AIC ",
      format(cr[["AIC"]], digits = digits + 2L), ", BIC ",
      format(cr[["BIC"]], digits = digits + 2L), "\n", sep = "")
  cat("Expected stay (steps): ",
      paste(signif(x$expected_duration, digits), collapse = ", "),
      "; visits in the decoded path: ", paste(x$visits, collapse = ", "), "\n",
      sep = "")
  cat("Final log-likelihood of each start: ",
      paste(format(fit$start_loglik, digits = digits + 2L), collapse = ", "),
      "\n", sep = "")
  invisible(x)
}

#' @export
#' @importFrom stats logLik
logLik.pellandro_hmm <- function(object, ...) {
  structure(object$loglik, df = hmm_fit_df(object),
            nobs = sum(!is.na(object$x)), class = "logLik")
}

#' @export
#' @importFrom stats nobs
nobs.pellandro_hmm <- function(object, ...) sum(!is.na(object$x))

# Fits of several series: a matrix of state means (one row per state).
hmm_is_multi_fit <- function(x) is.matrix(x$mean)
hmm_n_states <- function(x) nrow(x$transition)
hmm_fit_df <- function(x) {
  k <- hmm_n_states(x)
  if (hmm_is_multi_fit(x)) {
    return(hmm_df_multi(k, ncol(x$mean), x$covariance_type))
  }
  hmm_df(k, hmm_family_of(x))
}

print_hmm_multi <- function(x, digits) {
  k <- hmm_n_states(x)
  d <- ncol(x$mean)
  cat("Gaussian hidden-Markov model of ", d, " series (", x$covariance_type,
      " covariances) with ", k, if (k == 1L) " state" else " states",
      ", fitted by EM (n = ", nrow(x$x),
      if (anyNA(x$x)) paste0(", with ", sum(is.na(x$x)), " missing values"),
      ")\n", sep = "")
  cat("  log-likelihood ", format(x$loglik, digits = digits + 2L),
      " (df = ", hmm_fit_df(x), "), ",
      if (x$converged) "converged" else "not converged", " after ",
      x$iterations, " iterations; best of ", length(x$start_loglik),
      if (length(x$start_loglik) == 1L) " start" else " starts", "\n\n",
      sep = "")
  cat("Means:\n")
  print(x$mean, digits = digits)
  cat("\nStandard deviations:\n")
  print(x$sd, digits = digits)
  cat("\n")
  print(data.frame(initial = x$initial, decoded = tabulate(x$states, k)),
        digits = digits)
  cat("\nTransition probabilities (row: from, column: to):\n")
  print(round(x$transition, digits), digits = digits)
  invisible(x)
}

# The family of a fit (fits made before there were others are Gaussian).
hmm_family_of <- function(x) if (is.null(x$family)) "gaussian" else x$family

hmm_family_label <- function(x) {
  c(gaussian = "Gaussian", poisson = "Poisson", gamma = "Gamma",
    exponential = "Exponential", lognormal = "Log-normal")[[hmm_family_of(x)]]
}

# One row per state: the family's parameters, then the mean and standard
# deviation of the emission where they are not among them.
hmm_state_parameters <- function(x) {
  e <- hmm_emission(x)
  out <- as.data.frame(lapply(e, unname))
  if (!hmm_family_of(x) %in% c("gaussian", "poisson")) {
    out$mean <- unname(x$mean)
    out$sd <- unname(x$sd)
  }
  rownames(out) <- names(x$mean)
  out
}

#' Fitted values, forecasts and new data of a hidden-Markov model
#'
#' `fitted()` gives, for each observation, the posterior mean of the
#' emission mean (`type = "posterior"`, the probability-weighted state
#' means) or the mean of the decoded state (`type = "viterbi"`).
#' `predict()` without `newdata` forecasts the next `n_ahead` observations
#' from the posterior state probabilities at the last one, propagated
#' through the transition matrix. With `newdata`, it applies the fitted
#' model (its parameters, transitions and initial distribution) to those
#' observations: `type = "state"` decodes them (the most probable state
#' path, Viterbi), `type = "posterior"` smooths them (posterior state
#' probabilities, forward-backward). The new series is read as [fit_hmm()]
#' reads one: `NA` marks a missing observation, decoded and smoothed from
#' its neighbours; its times are its own (a `ts`, `zoo` or `xts`), or
#' `times`, or `0, ..., n - 1`. The new series starts from the fitted
#' initial distribution, as the fitted one did, so decoding the fitted
#' series itself gives the fit's `states`, and smoothing it its `posterior`.
#' Its values must be in the family's support, as those of the fitted series
#' (whole counts >= 0 for the Poisson family, positive values for the gamma,
#' exponential and log-normal ones); others are an error naming their
#' positions. For a fit to several series, `newdata` has the fitted columns:
#' a matrix, data frame or multivariate `ts`, `zoo` or `xts` series whose
#' named columns are matched to the fitted ones by name (all of them and no
#' others, in any order), or whose unnamed ones are taken in order.
#' New values need not be near the fitted ones: a value so far from every
#' state that its density underflows under each goes to the state it is
#' fewest standard deviations from.
#'
#' `residuals()` is the series less `fitted()` (`NA` where the series is
#' missing). `coef()` gives the parameters: the family's emission
#' parameters per state (`mean_state1`, `sd_state1`, ... for the Gaussian
#' family; `lambda_`, `rate_`, `shape_` and `rate_`, or `meanlog_` and
#' `sdlog_` for the others), the transition probabilities
#' from state i to state j) and the initial probabilities.
#'
#' @param object A [fit_hmm()] result.
#' @param type For `fitted()` and `residuals()`, `"posterior"` or
#'   `"viterbi"`; for `predict()` with `newdata`, `"state"` (the default)
#'   or `"posterior"`.
#' @param n_ahead Number of steps to forecast, a whole number >= 1; not
#'   with `newdata`.
#' @param newdata `NULL` (forecast), or new observations of the fitted
#'   series' kind: a numeric vector or a univariate `ts`, `zoo` or `xts`
#'   series, finite or `NA` (for a fit to several series, a matrix, data
#'   frame or multivariate series with the fitted columns).
#' @param times With `newdata`, `NULL` or the times of its observations, as
#'   `times` of [fit_hmm()] (`n` observation times or `n + 1` boundary
#'   times).
#' @param ... Unused.
#' @return `fitted()`, `residuals()`: numeric vectors as long as the series
#'   (fitted values exist at missing observations too). `coef()`: a named
#'   numeric vector of \eqn{k^2 + 3k}{k^2 + 3k} parameters for
#'   `k = n_states` (\eqn{k^2 + 2k}{k^2 + 2k} for the Poisson and
#'   exponential families). `predict()`:
#'   without `newdata`, a data frame with one row per step ahead: `step`,
#'   the forecast `mean` and `sd` of the observation (of the mixture of the
#'   state distributions), and the state probabilities (`p_state1`, ...).
#'   With `newdata`, a data frame with one row per new observation: `time`
#'   (in the class of its times), `value` (`value_<column>` for each of
#'   several series), and the decoded `state`
#'   (`type = "state"`) or the posterior probabilities `p_state1`, ...
#'   (`type = "posterior"`).
#' @examples
#' set.seed(1)
#' fit <- fit_hmm(regime_series, n_states = 3)
#' head(fitted(fit))
#' coef(fit)
#' predict(fit, n_ahead = 5)
#' # The fitted model applied to later observations.
#' later <- c(rnorm(20, fit$mean[[1]]), rnorm(20, fit$mean[[3]]))
#' table(predict(fit, newdata = later)$state)
#' head(predict(fit, newdata = later, type = "posterior"))
#' @name hmm_fitted
NULL

#' @rdname hmm_fitted
#' @export
#' @importFrom stats fitted
fitted.pellandro_hmm <- function(object, type = c("posterior", "viterbi"), ...) {
  type <- check_choice(type, c("posterior", "viterbi"), "type", sys.call())
  if (hmm_is_multi_fit(object)) {
    out <- if (type == "viterbi") object$mean[object$states, , drop = FALSE] else
      object$posterior %*% object$mean
    return(unname_rows(out))
  }
  if (type == "viterbi") unname(object$mean[object$states]) else
    as.numeric(object$posterior %*% object$mean)
}

unname_rows <- function(m) {
  rownames(m) <- NULL
  m
}

#' @rdname hmm_fitted
#' @export
#' @importFrom stats residuals
residuals.pellandro_hmm <- function(object, type = c("posterior", "viterbi"),
                                    ...) {
  type <- check_choice(type, c("posterior", "viterbi"), "type", sys.call())
  object$x - fitted(object, type = type)
}

#' @rdname hmm_fitted
#' @export
#' @importFrom stats coef
coef.pellandro_hmm <- function(object, ...) {
  k <- hmm_n_states(object)
  lab <- seq_len(k)
  tr <- object$transition
  if (hmm_is_multi_fit(object)) {
    cols <- colnames(object$mean)
    d <- length(cols)
    pick <- if (object$covariance_type == "full") upper.tri(diag(d), TRUE) else
      diag(TRUE, d)
    pairs <- which(pick, arr.ind = TRUE)
    pairs <- pairs[order(pairs[, 1L], pairs[, 2L]), , drop = FALSE]
    cov_names <- ifelse(pairs[, 1L] == pairs[, 2L],
                        paste0("var_", cols[pairs[, 1L]]),
                        paste0("cov_", cols[pairs[, 1L]], "_", cols[pairs[, 2L]]))
    emission <- c(
      stats::setNames(as.numeric(t(object$mean)),
                      paste0("mean_", rep(cols, k), "_state", rep(lab, each = d))),
      stats::setNames(unlist(lapply(lab, function(j)
        object$covariance[, , j][pairs])),
        paste0(rep(cov_names, k), "_state", rep(lab, each = nrow(pairs)))))
    return(c(emission,
             stats::setNames(as.numeric(t(tr)),
                             paste0("p_", rep(lab, each = k), "_", rep(lab, k))),
             stats::setNames(as.numeric(object$initial),
                             paste0("initial_state", lab))))
  }
  e <- hmm_emission(object)
  c(unlist(lapply(names(e), function(p)
      stats::setNames(as.numeric(e[[p]]), paste0(p, "_state", lab)))),
    stats::setNames(as.numeric(t(tr)),
                    paste0("p_", rep(lab, each = k), "_", rep(lab, k))),
    stats::setNames(as.numeric(object$initial), paste0("initial_state", lab)))
}

#' @export
as.data.frame.pellandro_hmm <- function(x, row.names = NULL, optional = FALSE,
                                        ...) {
  if (hmm_is_multi_fit(x)) {
    post <- x$posterior
    colnames(post) <- paste0("p_", colnames(x$posterior))
    means <- unname_rows(x$mean[x$states, , drop = FALSE])
    colnames(means) <- paste0("mean_", colnames(x$mean))
    out <- data.frame(time = x$time, x$x, state = x$states, means, post,
                      check.names = FALSE)
    if (!is.null(row.names)) rownames(out) <- row.names
    return(out)
  }
  post <- x$posterior
  colnames(post) <- paste0("p_", names(x$mean))
  out <- data.frame(time = x$time, value = x$x, state = x$states,
                    mean = unname(x$mean[x$states]),
                    sd = unname(x$sd[x$states]), post)
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

#' @rdname hmm_fitted
#' @export
#' @importFrom stats predict
predict.pellandro_hmm <- function(object, n_ahead = 1L, newdata = NULL,
                                  type = c("state", "posterior"),
                                  times = NULL, ...) {
  call <- sys.call()
  if (!is.null(newdata)) {
    if (!missing(n_ahead)) {
      stop_pellandro(sprintf(paste0(
        "%s: `n_ahead` sets how far to forecast beyond the fitted series; ",
        "with `newdata`, predict() decodes or smooths those observations ",
        "instead. Give one or the other."), call_label(call)),
        "value", call = call)
    }
    return(hmm_predict_new(object, newdata, type, times, call))
  }
  if (!missing(type) || !is.null(times)) {
    stop_pellandro(sprintf(paste0(
      "%s: `type` and `times` apply to `newdata`, which is not given; ",
      "without it predict() forecasts `n_ahead` steps."), call_label(call)),
      "value", call = call)
  }
  n_ahead <- check_whole(n_ahead, "n_ahead", call, lower = 1L)
  p <- object$posterior[nrow(object$posterior), ]
  probs <- matrix(0, n_ahead, length(p))
  for (h in seq_len(n_ahead)) {
    p <- as.numeric(p %*% object$transition)
    probs[h, ] <- p
  }
  if (hmm_is_multi_fit(object)) {
    cols <- colnames(object$mean)
    mu <- probs %*% object$mean
    sdm <- sqrt(pmax(probs %*% (object$sd^2 + object$mean^2) - mu^2, 0))
    colnames(mu) <- paste0("mean_", cols)
    colnames(sdm) <- paste0("sd_", cols)
    colnames(probs) <- paste0("p_", rownames(object$transition))
    return(data.frame(step = seq_len(n_ahead), mu, sdm, probs,
                      check.names = FALSE))
  }
  mu <- as.numeric(probs %*% object$mean)
  second <- as.numeric(probs %*% (object$sd^2 + object$mean^2))
  colnames(probs) <- paste0("p_", rownames(object$transition))
  data.frame(step = seq_len(n_ahead), mean = mu,
             sd = sqrt(pmax(second - mu^2, 0)), probs)
}

# Decoding (type "state") or smoothing ("posterior") new observations with
# the fitted model: the series is read as fit_hmm() reads one (NA missing,
# times from a ts, zoo or xts, or from `times`), and its values must be in
# the family's support; for a fit to several series, with the fitted
# columns.
hmm_predict_new <- function(object, newdata, type, times, call) {
  type <- check_choice(type, c("state", "posterior"), "type", call)
  multi <- hmm_is_multi_fit(object)
  if (multi) {
    series <- hmm_new_columns(object, newdata, call)
  } else {
    if (is.data.frame(newdata) || length(dim(newdata)) == 2L && ncol(newdata) > 1L) {
      arg_error(call, "newdata",
                "one series, as the model was fitted to",
                sprintf("%d series", NCOL(newdata)), "type")
    }
    series <- read_series(newdata, "newdata", call, allow_na = TRUE,
                          what = "a numeric vector or a univariate ts, zoo or xts series")
    hmm_check_support(series$values, object$family, call, "newdata")
  }
  v <- series$values
  tt <- hmm_times(times, series$times, NROW(v), call)
  le <- hmm_fit_log_emission(object, v)
  lt <- log(object$transition)
  li <- log(object$initial)
  out <- data.frame(time = as_time(tt$numbers, tt$template))
  if (multi) {
    vals <- as.data.frame(v)
    names(vals) <- paste0("value_", colnames(v))
    out <- cbind(out, vals)
  } else {
    out$value <- v
  }
  if (type == "state") {
    out$state <- hmm_decode(le, lt, li)
    return(out)
  }
  post <- hmm_posterior(le, lt, li)$gamma
  colnames(post) <- paste0("p_", rownames(object$transition))
  cbind(out, post)
}

# New observations of the series a model was fitted to, as a matrix with
# the fitted columns in their order: named columns are matched by name (all
# of the fitted ones, no others), unnamed ones taken in order.
hmm_new_columns <- function(object, newdata, call) {
  cols <- colnames(object$mean)
  want <- sprintf("the %d series the model was fitted to (%s)", length(cols),
                  paste(cols, collapse = ", "))
  if (!(is.data.frame(newdata) || length(dim(newdata)) == 2L)) {
    arg_error(call, "newdata", paste0(want, ", as a matrix, data frame or multivariate series"),
              describe(newdata), "type")
  }
  given <- if (is.data.frame(newdata)) names(newdata) else colnames(newdata)
  series <- read_multi_series(newdata, call, "newdata")
  v <- series$values
  if (!is.null(given) && !anyNA(given)) {
    dup <- unique(given[duplicated(given)])
    if (length(dup)) {
      arg_error(call, "newdata", want,
                sprintf("columns named %s more than once",
                        paste(dup, collapse = ", ")), "value")
    }
    absent <- setdiff(cols, given)
    extra <- setdiff(given, cols)
    if (length(absent) || length(extra)) {
      arg_error(call, "newdata", want, paste0(
        "columns ", paste(given, collapse = ", "),
        if (length(absent)) paste0(" (without ", paste(absent, collapse = ", "), ")") else "",
        if (length(extra)) paste0(" (", paste(extra, collapse = ", "), " not fitted)") else ""),
        "value")
    }
    v <- v[, cols, drop = FALSE]
  } else if (ncol(v) != length(cols)) {
    arg_error(call, "newdata", want,
              sprintf("%d unnamed column%s", ncol(v), if (ncol(v) == 1L) "" else "s"),
              "value")
  } else {
    colnames(v) <- cols
  }
  series$values <- v
  series
}

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_hmm <- function(x, ...) {
  k <- hmm_n_states(x)
  stay <- pmin(diag(x$transition), 1 - 1e-12)
  pars <- if (hmm_is_multi_fit(x)) {
    m <- x$mean
    s <- x$sd
    colnames(m) <- paste0("mean_", colnames(m))
    colnames(s) <- paste0("sd_", colnames(s))
    data.frame(unname_rows(m), unname_rows(s), check.names = FALSE)
  } else hmm_state_parameters(x)
  if (!hmm_is_multi_fit(x)) {
    if (!"mean" %in% names(pars)) pars$mean <- unname(x$mean)
    if (!"sd" %in% names(pars)) pars$sd <- unname(x$sd)
  }
  rownames(pars) <- NULL
  data.frame(state = seq_len(k), pars, check.names = FALSE,
             initial = unname(x$initial),
             stationary = hmm_stationary(x$transition),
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
  data.frame(n = NROW(x$x), n_missing = sum(is.na(x$x)),
             logLik = as.numeric(ll), df = attr(ll, "df"),
             AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             n_states = hmm_n_states(x), family = hmm_family_of(x),
             converged = x$converged,
             iterations = x$iterations, n_starts = length(x$start_loglik))
}

#' @rdname pellandro_tidiers
#' @export
augment.pellandro_hmm <- function(x, data = NULL, ...) {
  if (hmm_is_multi_fit(x)) {
    fit <- fitted(x)
    res <- x$x - fit
    colnames(fit) <- paste0(".fitted_", colnames(x$mean))
    colnames(res) <- paste0(".resid_", colnames(x$mean))
    post <- x$posterior
    colnames(post) <- paste0(".p_", colnames(x$posterior))
    cols <- data.frame(.state = x$states, fit, res, post, check.names = FALSE)
    if (is.null(data)) {
      return(data.frame(time = x$time, x$x, cols, check.names = FALSE))
    }
    return(augment_frame(x$time, x$x[, 1L], cols, data, sys.call()))
  }
  fit <- as.numeric(x$posterior %*% x$mean)
  post <- x$posterior
  colnames(post) <- paste0(".p_", names(x$mean))
  cols <- data.frame(.state = x$states, .fitted = fit, .resid = x$x - fit,
                     post, check.names = FALSE)
  augment_frame(x$time, x$x, cols, data, sys.call())
}
