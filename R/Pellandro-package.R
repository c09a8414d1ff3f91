#' Pellandro: regime detection and interval state-space fits
#'
#' Hidden-Markov decoding and posteriors, exact penalised change-point
#' search, and the profile likelihood of an interval state-space model, with
#' the numerical kernels in C++.
#'
#' @keywords internal
#' @useDynLib Pellandro, .registration = TRUE
#' @importFrom Rcpp sourceCpp
"_PACKAGE"
