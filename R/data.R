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

#' A simulated series of intervals
#'
#' 1000 consecutive intervals drawn from the interval model by
#' [simulate_intervals()] with `kappa_p = 0.5`, `kappa_s = 0.05`,
#' `var_ratio = 1`, `noise_rate = 0.02`, `nu0 = 1` and `sig2 = 0.04`
#' (seed 20240601), rounded to six decimals. The mean interval is close to
#' `1 / nu0 = 1`.
#'
#' @format A numeric vector of length 1000 of positive interval lengths.
#' @seealso [fit_intervals()] for a fit of this series.
#' @examples
#' summary(interval_series)
#' plot(cumsum(interval_series), interval_series, type = "l",
#'      xlab = "time", ylab = "interval")
"interval_series"
