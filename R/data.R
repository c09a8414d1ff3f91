#' A series with three regimes
#'
#' 300 observations simulated from three Gaussian regimes: 120 with mean 0
#' and standard deviation 1, then 80 with mean 3 and standard deviation 1,
#' then 100 with mean -1 and standard deviation 0.5 (rounded to four
#' decimals). The true change points are after observations 120 and 200.
#'
#' @format A numeric vector of length 300.
#' @examples
#' plot(regime_series, type = "l")
"regime_series"
