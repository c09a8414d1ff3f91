# Data-frame views of the results for the verbs of the generics package
# (the ones broom re-exports): tidy() one row per segment, state or
# parameter; glance() one row per fit; augment() one row per observation.
# This file re-exports the verbs and holds their help page; each class's
# methods are in the <stem>_methods.R file of its job.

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
#' hmm <- fit_hmm(regime_series, n_states = 3)
#' tidy(hmm)
#' glance(hmm)
#' head(augment(hmm))
#' @name pellandro_tidiers
#' @order 0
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
