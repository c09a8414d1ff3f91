# Layout: one topic has one stem, the same in R/ and tests/testthat/.
#   R/<stem>.R          one exported job: its functions, their checks and
#                       helpers;
#   R/<stem>_<part>.R   the rest of that job: <stem>_methods.R its S3
#                       methods (print, summary, the stats generics, the
#                       tidiers), <stem>_plot.R its plot(), other parts by
#                       name (fit_intervals_search.R, fit_intervals_boundary.R);
#   tests/testthat/test-<stem>.R tests R/<stem>.R and its parts, with their
#                       references in helper-<stem>.R.
# The stems: changes, changes_path, hmm, fit_hmm, intervals, fit_intervals,
# simulate, many. Shared by every job: checks.R (argument checks), errors.R
# (conditions), seeds.R (random number state), times.R, progress.R,
# plots.R (what the plot methods share),
# tidiers.R (the verbs and their help page), data.R, and routines.R, the
# only R code that knows the .Call names. The native kernels are tested
# through routines.R in test-<kernel>.R, named after their source in src/:
# test-pelt.R, test-viterbi.R, test-hmm_fb.R, test-spark_gls.R.
# helper-build.R and helper-sweep.R are tools for every test file.

#' Pellandro: regime detection and interval state-space fits
#'
#' Pellandro splits series into regimes and fits an interval state-space
#' model to series of consecutive intervals, with the numerical kernels in
#' C++. Each job has one function for one series, one for many, and the
#' usual methods (`print()`, `summary()`, `plot()`, `logLik()` and so
#' `AIC()`/`BIC()`, `coef()`, `as.data.frame()`).
#'
#' @section Change points:
#' [detect_changes()] finds the segmentation that minimises the segment
#' costs (change in mean, or in mean and variance) plus a penalty per
#' change point, exactly (optimal partitioning with PELT pruning), with a
#' minimum segment length and time span. [changes_path()] shows how the
#' number of change points falls as the penalty grows.
#'
#' @section Hidden-Markov models:
#' [fit_hmm()] fits a Gaussian hidden-Markov model by EM from several
#' starts and decodes the most probable state path; [hmm_decode()] and
#' [hmm_posterior()] run the Viterbi and forward-backward recursions on a
#' model given in log space. Regimes found this way may recur, unlike the
#' segments of a change-point search.
#'
#' @section Interval model:
#' [interval_loglik()] evaluates the profile log-likelihood of the interval
#' state-space model (a Kalman filter with a generalised least squares
#' estimate of the baseline rate), [fit_intervals()] maximises it and
#' [simulate_intervals()] draws series from it; [gate_control()] sets the
#' gate that inflates the noise where a series jumps.
#'
#' @section Many series, progress and reproducibility:
#' [detect_changes_many()], [fit_hmm_many()] and [fit_intervals_many()]
#' map a job over a list of series on whatever future plan is set (one
#' core, several, or a cluster; see [fit_many]), keep failed series as rows
#' with their error, and bind the results into one table. Long fits report
#' progress through the progressr package (wrap a call in
#' `progressr::with_progress()`). Functions that draw random numbers take a
#' `seed` and put the session's random number state back afterwards.
#'
#' The vignette, `vignette("pellandro", package = "Pellandro")`, works
#' through one real series per job and explains how to choose the
#' settings.
#'
#' @examples
#' # Change points in the Nile's annual flow: the drop after 1898.
#' detect_changes(Nile)
#'
#' # Three recurring regimes of the bundled series.
#' fit <- fit_hmm(regime_series, n_states = 3, seed = 1)
#' table(fit$states)
#'
#' # The interval model on the bundled interval series.
#' coef(fit_intervals(interval_series))
#' @keywords package
#' @useDynLib Pellandro, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
