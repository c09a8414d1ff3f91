# Hidden-Markov models given in log space: decoding (hmm_decode()) and
# posteriors (hmm_posterior()) by the native Viterbi and forward-backward
# routines, and the checks of such a model. The fit by EM is in fit_hmm.R.

#' Decode and smooth a hidden-Markov model given in log space
#'
#' `hmm_decode()` returns the most probable state path (Viterbi);
#' `hmm_posterior()` runs the forward-backward recursions and returns the
#' posterior state probabilities, the expected transition counts and the
#' log-likelihood. Both take the model already evaluated: the log density
#' of every observation under every state, and log transition and initial
#' probabilities (natural logarithms; `-Inf` is probability zero).
#'
#' The values are used as given: rows of the transition matrix and the
#' initial distribution need not sum to one (a model scaled that way
#' decodes the same), but since that is usually a mistake, a warning of
#' class `pellandro_warning_probability` says so when they do not, to
#' within `1e-6`. `NA`, `NaN` and `+Inf` are errors; `-Inf` is allowed
#' everywhere, but a model under which every state path has probability
#' zero is an error of class `pellandro_error_value` (its decoded path and
#' posteriors would mean nothing). Log densities of any size are fine:
#' posteriors are computed as if each row of `log_emission` were shifted
#' by its largest element, which they do not depend on.
#'
#' @param log_emission Numeric matrix, T x K: element `[t, k]` is the log
#'   density of observation `t` under state `k`. T = 0 is allowed (an empty
#'   path; a log-likelihood of 0).
#' @param log_transition Numeric matrix, K x K: element `[i, j]` is the log
#'   probability of moving from state `i` to state `j`.
#' @param log_initial Numeric vector of length K: log probabilities of the
#'   states at the first step.
#' @return `hmm_decode()`: an integer vector of length T, the decoded
#'   states numbered 1 to K. Ties go to the lower-numbered state.
#'
#'   `hmm_posterior()`: a list with
#'   \item{gamma}{T x K matrix of posterior state probabilities;}
#'   \item{xi}{K x K matrix of expected transition counts, summed over the
#'     T - 1 transitions;}
#'   \item{loglik}{the log-likelihood of the observations.}
#' @seealso [fit_hmm()] to estimate a Gaussian model.
#' @examples
#' means <- c(-1, 0, 3)
#' sds <- c(0.5, 1, 1)
#' log_emission <- sapply(1:3, function(k)
#'   dnorm(regime_series, means[k], sds[k], log = TRUE))
#' transition <- matrix(0.01, 3, 3)
#' diag(transition) <- 0.98
#' states <- hmm_decode(log_emission, log(transition), log(rep(1/3, 3)))
#' table(states)
#'
#' post <- hmm_posterior(log_emission, log(transition), log(rep(1/3, 3)))
#' post$loglik
#' matplot(post$gamma, type = "l", lty = 1:3, col = 1, ylab = "probability")
#' @export
hmm_decode <- function(log_emission, log_transition, log_initial) {
  call <- sys.call()
  m <- check_hmm_model(log_emission, log_transition, log_initial, call)
  path <- viterbi_call(m$log_emission, m$log_transition, m$log_initial)
  # The decoded path is a most probable one, so its log probability is -Inf
  # only when every path has probability zero; the path is then arbitrary.
  # Without a -Inf anywhere every path is possible, which min() tells
  # without a temporary; the path's own probability is summed otherwise.
  maybe_zero <- any(m$log_transition == -Inf) || any(m$log_initial == -Inf) ||
    length(path) && min(m$log_emission) == -Inf
  if (maybe_zero && path_log_prob(path, m) == -Inf) stop_impossible(call)
  path
}

#' @rdname hmm_decode
#' @export
hmm_posterior <- function(log_emission, log_transition, log_initial) {
  call <- sys.call()
  m <- check_hmm_model(log_emission, log_transition, log_initial, call)
  fb <- hmm_fb_call(m$log_emission, m$log_transition, m$log_initial)
  # The recursions carry log probabilities of the whole prefix, so their
  # rounding grows with |loglik|: beyond about 2^32 the posteriors lose their
  # digits (or overflow). Subtracting each row's largest emission leaves the
  # posteriors unchanged and keeps the recursions near zero; it also tells a
  # model of probability zero from one whose likelihood only underflows.
  if (!(abs(fb$loglik) <= 2^32) ||
      length(fb$gamma) && !is.finite(max(fb$gamma))) {
    top <- row_max(m$log_emission)
    top[!is.finite(top)] <- 0
    fb <- hmm_fb_call(m$log_emission - top, m$log_transition, m$log_initial)
    if (fb$loglik == -Inf) stop_impossible(call)
    fb$loglik <- fb$loglik + sum(top)
  }
  fb
}

stop_impossible <- function(call) {
  stop_pellandro(sprintf(
    "%s: every state path has probability zero under this model (each path meets a -Inf emission, transition or initial log probability).",
    call_label(call)), "value", call = call)
}

# Largest element of each row, one column at a time (no T x K temporary).
row_max <- function(x) {
  top <- x[, 1L]
  for (j in seq_len(ncol(x))[-1L]) top <- pmax(top, x[, j])
  top
}

# Log probability of a state path under a model checked by
# check_hmm_model(), summed over blocks of rows so that the temporaries stay
# small whatever T.
path_log_prob <- function(path, m) {
  n <- length(path)
  if (!n) return(0)
  le <- m$log_emission
  lt <- m$log_transition
  k <- nrow(lt)
  total <- m$log_initial[path[1L]]
  block <- 65536L
  for (from in seq.int(1L, n, by = block)) {
    rows <- seq.int(from, min(n, from + block - 1L))
    p <- path[rows]
    total <- total + sum(le[rows + (p - 1) * n])
    if (from > 1L) p <- c(path[from - 1L], p)
    if (length(p) > 1L) {
      total <- total + sum(lt[p[-length(p)] + (p[-1L] - 1L) * k])
    }
    if (total == -Inf) break
  }
  total
}

# Shapes and values of a model in log space; see hmm_decode(). Missing
# arguments of the caller stay missing here.
check_hmm_model <- function(log_emission, log_transition, log_initial, call) {
  check_supplied(missing(log_emission), "log_emission", call,
                 "a T x K matrix of log emission densities")
  check_supplied(missing(log_transition), "log_transition", call,
                 "a K x K matrix of log transition probabilities")
  check_supplied(missing(log_initial), "log_initial", call,
                 "a vector of K log initial probabilities")
  le <- check_numeric_matrix(log_emission, "log_emission", call)
  k <- ncol(le)
  if (k < 1L) {
    arg_error(call, "log_emission", "a matrix with at least one column (state)",
              describe(log_emission), "length")
  }
  lt <- check_numeric_matrix(log_transition, "log_transition", call)
  if (nrow(lt) != k || ncol(lt) != k) {
    arg_error(call, "log_transition",
              sprintf("a %d x %d matrix, as `log_emission` has %d columns", k,
                      k, k),
              sprintf("%d x %d", nrow(lt), ncol(lt)), "length")
  }
  if (!is.numeric(log_initial) || is.object(log_initial) ||
      !is.null(dim(log_initial))) {
    arg_error(call, "log_initial", "a numeric vector", describe(log_initial),
              "type")
  }
  if (length(log_initial) != k) {
    arg_error(call, "log_initial",
              sprintf("of length %d, as `log_emission` has %d columns", k, k),
              sprintf("of length %d", length(log_initial)), "length")
  }
  li <- as.numeric(log_initial)
  if (anyNA(li)) {
    arg_error(call, "log_initial", "free of NA and NaN",
              first_bad(li, is.na(li), "NA or NaN"), "missing")
  }
  for (a in list(list(le, "log_emission"), list(lt, "log_transition"),
                 list(li, "log_initial"))) {
    v <- a[[1L]]
    # max() reads in place, free of NA here; the position is sought only
    # for the message.
    if (length(v) && max(v) == Inf) {
      where <- if (is.matrix(v)) {
        rc <- which(v == Inf, arr.ind = TRUE)[1L, ]
        sprintf("+Inf at [%d, %d]", rc[[1L]], rc[[2L]])
      } else first_bad(v, v == Inf, "+Inf")
      arg_error(call, a[[2L]], "free of +Inf (a log probability or density)",
                where, "value")
    }
  }
  tol <- 1e-6
  row_sums <- rowSums(exp(lt))
  off <- which(abs(row_sums - 1) > tol)
  if (length(off)) {
    warn_pellandro(sprintf(
      "%s: row%s %s of `log_transition` do%s not sum to one as probabilities (%s); the values are used as given.",
      call_label(call), if (length(off) > 1L) "s" else "",
      paste(utils::head(off, 5L), collapse = ", "),
      if (length(off) > 1L) "" else "es",
      paste(format(signif(utils::head(row_sums[off], 5L), 4)), collapse = ", ")),
      "probability", call = call)
  }
  total <- sum(exp(li))
  if (abs(total - 1) > tol) {
    warn_pellandro(sprintf(
      "%s: `log_initial` does not sum to one as probabilities (%s); the values are used as given.",
      call_label(call), format(signif(total, 4))), "probability", call = call)
  }
  list(log_emission = le, log_transition = lt, log_initial = li)
}
