# Change-point segmentation: detect_changes() (its methods are in
# changes_methods.R and changes_plot.R, the penalty path in changes_path.R). The search itself is the native PELT routine
# (pelt_call()); this file checks the user's input, derives the routine's
# arguments (boundary times, penalty, variance, floor) and turns change
# points into segments.

#' Detect change points by an exact penalised search
#'
#' Splits a series into contiguous segments by minimising the sum of the
#' segment costs plus a penalty per change point, over all segmentations
#' whose segments hold at least `min_length` observations and span at least
#' `min_duration` units of time. The search is exact (optimal partitioning
#' with PELT pruning) and runs in C++.
#'
#' @section Costs:
#' Both costs are twice the negative Gaussian log-likelihood of a segment,
#' up to terms that do not depend on the segmentation, so penalties are on
#' the scale of \eqn{-2 \log L}{-2 log L}.
#' * `"mean"`: change in mean with a known variance `sigma2` common to all
#'   segments. A segment of \eqn{L} observations with residual sum of
#'   squares \eqn{RSS} about its mean costs \eqn{RSS / \sigma^2}.
#' * `"meanvar"`: change in mean and variance. A segment costs
#'   \eqn{L \log v}, where \eqn{v = \max(RSS / L, var\_floor)} is its
#'   maximum-likelihood variance raised to the floor.
#'
#' @section Penalties:
#' With \eqn{p} parameters per segment (1 for `"mean"`, 2 for `"meanvar"`)
#' each change point adds \eqn{p + 1} parameters (the segment's parameters
#' and its location). On the \eqn{-2 \log L}{-2 log L} scale of the costs
#' the named penalties per change point are
#' * `"BIC"`: \eqn{(p + 1) \log n}{(p + 1) log(n)}, that is
#'   \eqn{2 \log n}{2 log(n)} for `"mean"` and \eqn{3 \log n}{3 log(n)} for
#'   `"meanvar"`;
#' * `"MBIC"`: \eqn{(p + 2) \log n}{(p + 2) log(n)}, the constant part of
#'   the modified BIC of Zhang and Siegmund (2007);
#' * `"AIC"`: \eqn{2 (p + 1)}.
#'
#' `"BIC"` and `"AIC"` are the values that the changepoint package uses
#' for the same costs; its MBIC also charges the logarithm of each
#' segment's length, which the constant here leaves out. A number is used
#' as given (it must be finite and non-negative).
#' [changes_path()] shows how the number of change points depends on it.
#'
#' @section Choosing the penalty and min_length:
#' Start from `"BIC"`, which suits series whose segments are long compared
#' with the number of change points, and look at [changes_path()]: a
#' segmentation that holds over a wide range of penalties is one the data
#' support; one that changes with every small change of the penalty is not.
#' `"MBIC"` is more conservative on long series, and `"AIC"` finds more,
#' smaller changes. For `"mean"` the penalty is relative to `sigma2`: a
#' `sigma2` below the noise variance (short-range correlation, outliers)
#' acts as a smaller penalty, so check the default against the noise of a
#' stretch without changes.
#'
#' `min_length` sets the shortest regime worth reporting, in observations;
#' it is also a guard against outliers, each of which the `"mean"` cost
#' would otherwise turn into a segment of its own. For `"meanvar"` a
#' segment needs at least two observations to have a variance, and ten or
#' more for it to be estimated at all well; `min_duration` does the same
#' job in units of time when the observations are unevenly spaced.
#'
#' @section Progress:
#' One search is one call of the native routine, which reports no progress
#' (it checks for an interrupt every 1024 observations, so it can be
#' stopped). Its time grows with the number of candidate segment starts
#' that pruning keeps: about 2 seconds for a million observations with a
#' thousand changes, but close to quadratic in `n` when there are only a
#' few changes. [changes_path()] reports one step per
#' penalty, and [detect_changes_many()] one per series, through the
#' progressr package. In an interactive session where no progress is shown,
#' a job with such steps (these two, [fit_hmm()], [fit_intervals()] and the
#' other many-series functions) that runs for more than 10 seconds says once
#' per session how to show it; `options(pellandro.progress_hint = FALSE)`
#' turns the message off. Nothing is drawn unless asked for.
#'
#' @section Times:
#' `times` fixes the time span of each observation, which `min_duration`
#' constrains and `plot()` uses as the horizontal axis. Give either
#' * `n + 1` boundary times: entry \eqn{k} is the time at which observation
#'   \eqn{k} begins and entry \eqn{n + 1} the time at which the last one
#'   ends; or
#' * `n` observation times, taken as the times at which the observations
#'   begin; the last observation then ends one final gap later
#'   (\eqn{t_n + (t_n - t_{n-1})}{t[n] + (t[n] - t[n - 1])}, or
#'   \eqn{t_1 + 1}{t[1] + 1} for a single observation).
#'
#' Times are plain numbers, `Date`, `POSIXct` (or `POSIXlt`), `difftime`,
#' or zoo's `yearmon` and `yearqtr` values, finite and non-decreasing; a
#' `zoo` or `xts` series indexed by anything else (character or factor
#' values, say) is an error. For a `ts` the default is its `time()`
#' with the last observation ending one `deltat()` later; for a `zoo` or
#' `xts` series, its index; otherwise `0, 1, ..., n`, so that
#' `min_duration` counts observations.
#'
#' `min_duration` is a number in the time's natural unit (days for `Date`,
#' seconds for `POSIXct`, the units of a `difftime`, years for `yearmon`
#' and `yearqtr`, the units of plain numbers) or a `difftime`, converted to
#' that unit (for `Date`, `POSIXct` and `difftime` times). The result gives every
#' time in the class of the input's times: `time`, `boundary_time`,
#' `change_times` and the segment table's `start_time` and `end_time` are
#' `Date` for `Date` times, and so on; `changepoints` stays the integer
#' positions.
#'
#' @section The variance floor:
#' Under `"meanvar"` a segment of identical values has a residual sum of
#' squares of zero and would cost \eqn{-\infty}{-Inf}; the floor keeps its
#' cost finite. Data recorded on a grid of step \eqn{h} (counts, values
#' rounded to whole numbers or to a few decimals) hold runs of equal values
#' by chance, and without a floor near the variance of the rounding,
#' \eqn{h^2 / 12}, every such run looks like a segment of almost no
#' variance. The default is therefore the larger of \eqn{h^2 / 12}, with
#' \eqn{h} the smallest gap between distinct values of `x` (negligible for
#' continuous data), and \eqn{10^{-8}} times the robust variance of the
#' first differences that `sigma2` uses (so one outlier does not raise it),
#' or \eqn{10^{-8}} for a series without variation. Where the floor binds, the cost is no
#' longer superadditive (splitting a segment can cost more than keeping
#' it), and the pruning of the search can then miss the optimal
#' segmentation even without length or time constraints. For example the
#' series `c(1, 1, 1, 4, 1)` with `var_floor = 1`, `penalty = 1` and
#' `min_length = 1` yields change points 3 and 4 (objective 2), while no
#' change has the lower objective \eqn{5 \log 1.44 = 1.82}{5 log(1.44) =
#' 1.82}. For rounded or discrete data, choose a floor near \eqn{h^2 / 12}
#' rather than far below it: a much smaller floor rewards every run of
#' repeated values with a segment of its own. The `"mean"` cost has no
#' floor and is always searched exactly.
#'
#' @section Warnings:
#' Two warnings say that a segmentation needs a second look; both are
#' classed, so they can be caught or muffled one by one.
#' * `pellandro_warning_variance_floor` (`"meanvar"`): some segments of a
#'   segmentation with change points have a variance at `var_floor` (the
#'   class is the one [fit_hmm()] uses for its states). They hold repeated
#'   or nearly equal values, such as the zero returns of days without a
#'   price change in `diff(log(EuStockMarkets[, "DAX"]))`, whose cost is as
#'   low as the floor allows, so the search gives them segments of a few
#'   observations of their own. Raise `min_length`; set `var_floor` to the
#'   smallest variance a regime can plausibly have (see the section The
#'   variance floor); or remove the repeated values if they are not data.
#'   With `min_length` below 2 the warning of class
#'   `pellandro_warning_min_length` says so instead, and a single segment
#'   (a constant series) does not warn.
#' * `pellandro_warning_autocorrelation` (`"mean"` with the default
#'   `sigma2`): the residuals about the segment means are autocorrelated,
#'   so the default `sigma2`, estimated from first differences, is smaller
#'   than the variance the penalty should be relative to, and the search
#'   turns the wandering of the noise into change points (the annual levels
#'   of `LakeHuron` give 10). The statistic is the lag-1 autocorrelation of
#'   the residuals plus \eqn{m / n}, for \eqn{m} segments, which
#'   corrects for the fitted means (independent noise then gives about 0);
#'   it warns above the larger of 0.3 and \eqn{3 / \sqrt{n}}{3 / sqrt(n)},
#'   three standard errors of that of independent noise. The threshold is
#'   conservative: a residual autocorrelation of 0.3 already makes the
#'   default `sigma2` less than half the long-run variance of the noise.
#'   Independent noise with changes (and `Nile`, `regime_series`) does not
#'   warn. Set `sigma2`, for example to a long-run variance (spectral
#'   density at frequency 0) of a stretch without changes, or use a larger
#'   penalty. A `sigma2` given by the user is taken as chosen and never
#'   draws this warning.
#'
#' @section Numerical range:
#' The costs do not change when a constant is added to `x`, and the search
#' keeps that true in floating point: its sums are taken about the median
#' of `x` and compensated, so data far from zero (timestamps, values near
#' \eqn{10^9}) and a single huge value segment as the same data near zero
#' would. A series whose scale squared leaves the double range (a scale
#' beyond about \eqn{10^{150}} or below about \eqn{10^{-150}}) is searched
#' exactly on its values divided by a power of two; where its variances
#' cannot be shown in the units of `x` they are reported as 0 or `Inf`,
#' with a warning of class `pellandro_warning_range`. A few values whose
#' squares overflow among ordinary data (an outlier of \eqn{10^{300}}) are
#' searched as they are, exactly; the segments that hold them show `Inf`
#' variances (and, under `"mean"`, costs and objective), with the same
#' warning. Segment costs that
#' overflow (a `sigma2` far too small for the data) are an error of class
#' `pellandro_error_value`.
#'
#' @param x A numeric vector, or a univariate `ts`, `zoo` or `xts` series,
#'   without missing or infinite values.
#' @param times `NULL`, or `n` observation times (the time at which each
#'   observation begins) or `n + 1` boundary times (entry `n + 1` the time
#'   at which the last observation ends): numbers, `Date`, `POSIXct`,
#'   `difftime`, `yearmon` or `yearqtr`, finite and non-decreasing; see the
#'   section Times of
#'   [detect_changes()]. `times` means the same in [detect_changes()],
#'   [changes_path()] and [fit_hmm()].
#' @param cost `"mean"` (change in mean, the default) or `"meanvar"` (change
#'   in mean and variance).
#' @param penalty Penalty per change point: one of `"BIC"` (the default),
#'   `"MBIC"`, `"AIC"`, or a non-negative number.
#' @param min_length Minimum number of observations in a segment, a whole
#'   number >= 0 (0 and 1 both mean no constraint). Under `"meanvar"` a
#'   value below 2 draws a warning of class `pellandro_warning_min_length`:
#'   a single observation has no variance, so one-point segments cost only
#'   the floor and the search favours them.
#' @param min_duration Minimum time span of a segment, a number >= 0 in the
#'   natural unit of the times, or a `difftime`; see the section Times.
#' @param sigma2 The known variance of the `"mean"` cost, a positive number.
#'   The default is a robust estimate from the first differences:
#'   \eqn{mad(diff(x))^2 / 2}{mad(diff(x))^2 / 2}, which a few change points
#'   hardly affect. When more than half of the differences are equal (the
#'   MAD is 0) it falls back to `var(diff(x)) / 2`, and to 1 for a constant
#'   series (which every positive value segments the same way). It scales
#'   with `x` whatever its units (see the section Numerical range). Not
#'   used by `"meanvar"`.
#' @param var_floor The floor on segment variances of the `"meanvar"` cost,
#'   a positive number; see the section The variance floor. Not used by
#'   `"mean"`.
#'
#' @return An object of class `pellandro_changes`, a list with
#'   \item{changepoints}{integer vector of change points: a change point
#'     \eqn{s} means that a new segment begins with observation \eqn{s + 1}.}
#'   \item{segments}{data frame with one row per segment: `start`, `end`
#'     (observation indices), `n`, `start_time`, `end_time` (boundary
#'     times), `mean`, `variance` (maximum-likelihood, divisor `n`) and
#'     `cost`.}
#'   \item{penalty, penalty_name}{the penalty per change point and
#'     `"BIC"`, `"MBIC"`, `"AIC"` or `"manual"`.}
#'   \item{cost, sigma2, var_floor, min_length, min_duration}{the settings
#'     used (`sigma2` is `NA` for `"meanvar"`, `var_floor` for `"mean"`).}
#'   \item{objective}{the minimised value: total cost plus penalty times the
#'     number of change points.}
#'   \item{x, time, boundary_time, call}{the series, the observation
#'     start times, the boundary times (both in the class of the input's
#'     times) and the call. The object keeps the series once and its times
#'     in as little as rebuilds them: `fit$time` and `fit$boundary_time`
#'     (and `fit[["time"]]`) are made when read, from the boundary times or,
#'     for times on a regular grid (the default `0, 1, ..., n`, the time of
#'     a `ts`), from the grid.}
#'   \item{change_times}{the time at which each new segment begins, in the
#'     class of the input's times.}
#'
#'   Methods: `print()`, `summary()`, `plot()` (against the input's times),
#'   `as.data.frame()` (one row per observation: `time`, `value`, `segment`,
#'   the segment's `mean` and `variance`), `fitted()` (the segment mean of
#'   every observation), `residuals()`, `coef()` (the segment means, and for
#'   `"meanvar"` then the segment variances of the likelihood, floored),
#'   `logLik()`, `nobs()`, and [tidy()][pellandro_tidiers] (one row per
#'   segment), `glance()` and `augment()`.
#'   `logLik()` is the Gaussian log-likelihood at the segment estimates (the
#'   known `sigma2` for `"mean"`, the floored variances for `"meanvar"`), with
#'   `df` counting the segment parameters and the change-point locations, so
#'   that `BIC()` of a fit equals its objective under `penalty = "BIC"` up
#'   to a constant.
#' @seealso [changes_path()] to see the segmentation over a range of
#'   penalties; [fit_hmm()] for regimes that recur.
#' @references Killick, R., Fearnhead, P. and Eckley, I. A. (2012). Optimal
#'   detection of changepoints with a linear computational cost. *Journal of
#'   the American Statistical Association*, 107, 1590-1598.
#'
#'   Zhang, N. R. and Siegmund, D. O. (2007). A modified Bayes information
#'   criterion with applications to the analysis of comparative genomic
#'   hybridization data. *Biometrics*, 63, 22-32.
#' @examples
#' fit <- detect_changes(regime_series)
#' fit
#' coef(fit)
#' plot(fit)
#'
#' # Mean and variance, segments of at least 10 observations
#' summary(detect_changes(regime_series, cost = "meanvar", min_length = 10))
#'
#' # The Nile's flow drops after 1898; times come from the ts
#' nile <- detect_changes(Nile, penalty = "MBIC")
#' nile$change_times
#' head(as.data.frame(nile))
#'
#' # Dated observations: times and changes come back as Date
#' days <- as.Date("2024-01-01") + seq_along(regime_series) - 1
#' dated <- detect_changes(regime_series, times = days,
#'                         min_duration = as.difftime(2, units = "weeks"))
#' dated$change_times
#' @export
detect_changes <- function(x, times = NULL, cost = c("mean", "meanvar"),
                           penalty = "BIC", min_length = 2L, min_duration = 0,
                           sigma2 = NULL, var_floor = NULL) {
  call <- sys.call()
  check_supplied(missing(x), "x", call, "the series to segment")
  setup <- changes_setup(x, times, cost, min_length, min_duration, sigma2,
                         var_floor, call)
  pen <- resolve_penalty(penalty, setup, call)
  fit <- run_changes(setup, pen$value, pen$name)
  fit$call <- call
  check_changes_fit(setup, fit)
  fit
}

# The warnings that a segmentation needs a second look (the section Warnings
# of detect_changes()): segments at the variance floor under "meanvar", and
# residuals so autocorrelated under "mean" that the default sigma2 is too
# small a scale for the penalty.
check_changes_fit <- function(setup, fit) {
  seg <- .subset2(fit, "segments")
  if (setup$meanvar) {
    # A segment is at the floor when its cost is (compared in the units of
    # the search, where the floor is exact). Below min_length 2 the
    # min_length warning has said it already; a single segment was not
    # rewarded for anything.
    low <- seg$cost <= seg$n * (log(setup$variance_z) +
                                  2 * setup$exponent * log(2))
    at_floor <- sum(low)
    if (at_floor > 0L && nrow(seg) > 1L && setup$min_length >= 2L) {
      len <- unique(range(seg$n[low]))
      warn_pellandro(sprintf(paste0(
        "%s: %d of the %d segments (%s observations long) %s a variance at the ",
        "floor (var_floor = %s): they hold repeated or nearly equal values ",
        "(days without a price change, rounded readings), whose cost is as ",
        "low as the floor allows, so the search rewards them with segments ",
        "of their own. Raise `min_length`, set `var_floor` to the smallest ",
        "variance a regime can plausibly have, or remove the repeated ",
        "values if they are not data."),
        call_label(setup$call), at_floor, nrow(seg),
        paste(len, collapse = " to "), if (at_floor == 1L) "has" else "have",
        format(signif(setup$var_floor, 3))), "variance_floor",
        call = setup$call)
    }
    return(invisible())
  }
  if (!setup$default) return(invisible())
  rho <- residual_autocorrelation(setup$z, seg$n)
  if (is.finite(rho) && rho > autocorrelation_limit(setup$n)) {
    warn_pellandro(sprintf(paste0(
      "%s: the residuals about the segment means are autocorrelated ",
      "(lag-1 autocorrelation %s, above %s): the default `sigma2` (%s), ",
      "estimated from first differences, is then too small a scale for the ",
      "penalty, and some of the %d change points may be the noise's ",
      "wandering rather than changes. Set `sigma2` (for example to a ",
      "long-run variance of a stretch without changes) or use a larger ",
      "penalty."),
      call_label(setup$call), format(round(rho, 2)),
      format(round(autocorrelation_limit(setup$n), 2)),
      format(signif(setup$sigma2, 3)), length(fit$changepoints)),
      "autocorrelation", call = setup$call)
  }
  invisible()
}

# The lag-1 autocorrelation of the residuals of `z` about the means of
# segments of lengths `len`, corrected for the fitted means: m segments of
# white noise give about -m / n, which is added back. NA for series too
# short to tell.
residual_autocorrelation <- function(z, len) {
  n <- length(z)
  m <- length(len)
  if (n - m < 10L) return(NA_real_)
  id <- rep.int(seq_along(len), len)
  r <- z - (as.numeric(rowsum(z, id, reorder = FALSE)) / len)[id]
  ss <- sum(r * r)
  if (!(ss > 0)) return(NA_real_)
  sum(r[-1L] * r[-n]) / ss + m / n
}

# The autocorrelation above which detect_changes() warns: 0.3, or three
# standard errors of the autocorrelation of white noise (3 / sqrt(n)) where
# that is larger, so that short series of independent noise do not warn.
autocorrelation_limit <- function(n) pmax(0.3, 3 / sqrt(n))

# Checks the arguments shared by detect_changes() and changes_path() and
# derives what the search needs.
changes_setup <- function(x, times, cost, min_length, min_duration, sigma2,
                          var_floor, call) {
  series <- read_series(x, "x", call,
                        what = "a numeric vector or a univariate ts, zoo or xts series")
  v <- series$values
  n <- length(v)
  cost <- check_choice(cost, c("mean", "meanvar"), "cost", call)
  bt <- boundary_times(times, series$times, n, call)
  boundary <- bt$numbers
  min_length <- check_whole(min_length, "min_length", call, lower = 0L)
  min_duration <- read_duration(min_duration, "min_duration", call,
                                bt$template)
  if (min_length > n) {
    stop_pellandro(sprintf(
      "%s: `min_length` (%d) exceeds the length of `x` (%d): no segment is admissible.",
      call_label(call), min_length, n), "value", call = call)
  }
  span <- boundary[n + 1L] - boundary[1L]
  if (min_duration > span) {
    stop_pellandro(sprintf(
      "%s: `min_duration` (%s) exceeds the time span of `x` (%s): no segment is admissible.",
      call_label(call), format(min_duration), format(span)), "value",
      call = call)
  }
  meanvar <- cost == "meanvar"
  if (meanvar && min_length < 2L && n >= 2L) {
    warn_pellandro(sprintf(paste0(
      "%s: `min_length` = %d admits segments of a single observation, which ",
      "have no variance: under `cost = \"meanvar\"` each costs the variance ",
      "floor, far below any real segment, so the search splits the series ",
      "into many one-point segments. Use `min_length` >= 2 (10 or more for ",
      "variances worth comparing)."), call_label(call), min_length),
      "min_length", call = call)
  }
  # The search runs on z = x / 2^e (exact), with the variances in the same
  # units; e is 0 unless the squares of x would leave the double range.
  e <- scale_exponent(v, series$extremes)
  z <- times_pow2(v, -e)
  given <- if (meanvar) var_floor else sigma2
  if (meanvar) {
    if (!is.null(sigma2)) check_number(sigma2, "sigma2", call, 0, open = TRUE)
    sigma2 <- NA_real_
    if (!is.null(var_floor)) {
      var_floor <- check_number(var_floor, "var_floor", call, 0, open = TRUE)
    }
  } else {
    if (!is.null(var_floor)) {
      check_number(var_floor, "var_floor", call, 0, open = TRUE)
    }
    var_floor <- NA_real_
    if (!is.null(sigma2)) {
      sigma2 <- check_number(sigma2, "sigma2", call, 0, open = TRUE)
    }
  }
  arg <- if (meanvar) "var_floor" else "sigma2"
  if (is.null(given)) {
    v_z <- if (meanvar) default_var_floor(z) else default_sigma2(z)
    v_x <- times_pow2(v_z, 2 * e)
  } else {
    v_x <- given
    v_z <- times_pow2(given, -2 * e)
    if (!(v_z > 0 && is.finite(v_z))) {
      arg_error(call, arg,
                sprintf("within the double range once divided by 4^%d, the squared scale of `x`",
                        e), describe(given), "value")
    }
  }
  if (meanvar) var_floor <- v_x else sigma2 <- v_x
  list(x = v, z = z, exponent = e, n = n, cost = cost, meanvar = meanvar,
       boundary = boundary, time_template = bt$template,
       time_layout = if (is.null(times) && is.null(series$times)) {
         # The default 0, 1, ..., n, which its grid rebuilds exactly.
         list(template = bt$template, n = n, grid = c(0, n - 1, n))
       } else {
         time_layout(boundary, bt$template)
       },
       min_length = min_length, min_duration = min_duration, sigma2 = sigma2,
       var_floor = var_floor, variance_z = v_z, default = is.null(given),
       arg = arg, call = call)
}

# The exponent e of the power of two by which the search divides the series:
# 0 for series of everyday scale (which it would only round differently);
# otherwise that of the robust scale of the bulk of the data, so that its
# squares, sums of squares and variances stay inside the double range. A
# few huge values (an outlier of 1e300, fill values) do not set it: the
# search holds them exactly whatever their size, and dividing by their size
# would flush the rest of the series to zero. e stays large enough that the
# largest value, divided, is finite. `extremes`: min(v) and max(v), where
# the caller has them.
scale_exponent <- function(v, extremes = NULL) {
  n <- length(v)
  if (!n) return(0)
  if (is.null(extremes)) extremes <- c(min(v), max(v))
  # The everyday case, from a partial sort: with max |v| <= 2^250 the
  # scale is at most 1.4826 * 2 max |v| < 2^252. Fewer than
  # k = ceiling(n / 2) values within 2^-287 of the lower median v_(k) make
  # the MAD at least 2^-290: k deviations below 2^-290 from the median c
  # (which lies between v_(k) and v_(k + 1)) would put k values within
  # 2^-287 of v_(k), unless v_(k + 1) - v_(k) >= 2^-288, and then no value
  # lies within 2^-290 of c. So the scale lies in [2^-290, 2^252]: e = 0.
  # Away from zero (|v_(k)| >= 2^-233, where neighbouring doubles lie at
  # least 2^-286 apart) the values within 2^-287 of v_(k) are those equal
  # to it. In sorted order the values near v_(k) are a run that holds
  # position k; a run of k >= 2 of them also holds position k - 1 or
  # k + 1, so where both neighbours of v_(k) are not near it, fewer than
  # k are, without counting.
  if (max(-extremes[1L], extremes[2L]) <= 2^250) {
    k <- (n + 1L) %/% 2L
    y <- sort.int(v, partial = if (n >= 3L) c(k - 1L, k, k + 1L) else k)
    low <- y[k]
    if (abs(low) >= 2^-233) {
      if (n >= 3L && y[k - 1L] != low && y[k + 1L] != low) return(0)
      near <- sum(v == low)
    } else {
      if (n >= 3L && abs(y[k - 1L] - low) >= 2^-287 &&
          abs(y[k + 1L] - low) >= 2^-287) return(0)
      near <- sum(abs(v - low) < 2^-287)
    }
    if (near < k) return(0)
  }
  # Otherwise from the robust scale of the bulk of the data (the fast path
  # above returns 0 only where this does).
  st <- robust_scale(v)
  bulk <- round((st$log_scale + log(st$spread)) / log(2))
  if (abs(bulk) <= 300) return(0)
  max(bulk, ceiling(log2(max(abs(v)))) - 1016)
}

# Boundary times (length n + 1, plain numbers) and the template of their
# class, from the user's `times` or the series' own times; see the Times
# section of detect_changes().
boundary_times <- function(times, series_times, n, call) {
  if (is.null(times)) {
    if (is.null(series_times)) {
      return(list(numbers = as.numeric(0:n), template = numeric_template()))
    }
    tt <- series_times$numbers
    step <- series_times$step
    if (is.na(step)) step <- if (n >= 2L) tt[n] - tt[n - 1L] else 1
    if (anyNA(tt) || !all(is.finite(tt)) || any(diff(tt) < 0)) {
      arg_error(call, "x", "indexed by finite, non-decreasing times",
                "a series with NA, infinite or decreasing index values",
                "value")
    }
    return(list(numbers = c(tt, tt[n] + step),
                template = series_times$template))
  }
  read_series_times(times, n, call)
}

# Robust variance from the first differences, which change points and
# outliers hardly move; see `sigma2` of detect_changes(). 0 when the series
# does not vary.
diff_variance <- function(v) {
  if (length(v) < 2L) return(0)
  d <- diff(v)
  s2 <- stats::mad(d)^2 / 2
  if (!(s2 > 0)) s2 <- if (length(d) >= 2L) stats::var(d) / 2 else 0
  s2
}

default_sigma2 <- function(v) {
  s2 <- diff_variance(v)
  if (s2 > 0) s2 else 1
}

# The smallest gap between distinct values: the step of the grid that
# rounded or discrete data lie on (a tiny number for continuous data).
resolution <- function(v) {
  u <- sort(unique(v))
  if (length(u) < 2L) 0 else min(diff(u))
}

# The larger of 1e-8 times the robust variance and h^2 / 12, the variance
# of rounding to a grid of step h: a segment of data on that grid cannot
# show a smaller variance except by the accident of repeated values.
default_var_floor <- function(v) {
  h <- resolution(v)
  f <- max(1e-8 * diff_variance(v), h * h / 12)
  if (f > 0) f else 1e-8
}

# Per-change-point penalty from a name or a number: list(value, name).
resolve_penalty <- function(penalty, setup, call) {
  if (is.character(penalty) && length(penalty) == 1L && !is.na(penalty) &&
      penalty %in% c("BIC", "MBIC", "AIC")) {
    p <- if (setup$meanvar) 2 else 1
    value <- switch(penalty,
                    BIC = (p + 1) * log(setup$n),
                    MBIC = (p + 2) * log(setup$n),
                    AIC = 2 * (p + 1))
    return(list(value = value, name = penalty))
  }
  what <- "one of \"BIC\", \"MBIC\", \"AIC\" or a single finite number >= 0"
  if (is.atomic(penalty) && length(penalty) == 1L && is.na(penalty)) {
    arg_error(call, "penalty", what, "NA", "missing")
  }
  ok <- is.numeric(penalty) && !is.object(penalty) && length(penalty) == 1L
  if (!ok) {
    kind <- if (is.character(penalty) && length(penalty) == 1L) "value" else
      "type"
    arg_error(call, "penalty", what, describe(penalty), kind)
  }
  if (is.na(penalty)) arg_error(call, "penalty", what, "NA", "missing")
  if (!is.finite(penalty) || penalty < 0) {
    arg_error(call, "penalty", what, describe(penalty), "value")
  }
  list(value = as.numeric(penalty), name = "manual")
}

# One search and the object describing its result.
run_changes <- function(setup, penalty, penalty_name) {
  changes_fit(setup, search_changes(setup, penalty), penalty, penalty_name)
}

# The change points of the exact search at one penalty.
search_changes <- function(setup, penalty) {
  pelt_call(setup$z, setup$boundary, setup$min_duration, setup$min_length,
            penalty, as.integer(setup$meanvar),
            if (setup$meanvar) 1 else setup$variance_z,
            if (setup$meanvar) setup$variance_z else 0)
}

# The segment table of change points `cps` and the objective at `penalty`;
# with `check`, the errors and warnings of a search (costs that overflow,
# variances that cannot be shown).
changes_segments <- function(setup, cps, penalty, check = TRUE) {
  segments <- segment_table(setup, cps)
  objective <- sum(segments$cost) + penalty * length(cps)
  # An objective beyond the double range because of segments that hold
  # huge values is shown as Inf (check_changes_range() warns); otherwise
  # the costs overflow on the scale of sigma2 or the floor.
  huge <- attr(segments, "huge")
  if (check && !is.finite(objective) &&
      !all(is.finite(segments$cost) | huge)) {
    why <- if (setup$default) "" else sprintf(
      ": `%s` (%s) is too small for the scale of `x`", setup$arg,
      format(if (setup$meanvar) setup$var_floor else setup$sigma2))
    stop_pellandro(sprintf(
      "%s: the segment costs overflow the double range%s.",
      call_label(setup$call), why), "value", call = setup$call)
  }
  if (check) check_changes_range(setup, segments)
  attr(segments, "lost") <- NULL
  attr(segments, "huge") <- NULL
  list(segments = segments, objective = objective)
}

# The segmentation object of change points `cps`. Its observation times are
# rebuilt from the boundary times on access, and boundary times on a regular
# grid from the grid (see time_layout() and `$.pellandro_changes`), so the
# object holds one copy of the series and at most one of its times.
changes_fit <- function(setup, cps, penalty, penalty_name, check = TRUE) {
  sg <- changes_segments(setup, cps, penalty, check)
  layout <- setup$time_layout
  fit <- list(
    changepoints = cps,
    segments = sg$segments,
    penalty = penalty,
    penalty_name = penalty_name,
    cost = setup$cost,
    sigma2 = setup$sigma2,
    var_floor = setup$var_floor,
    min_length = setup$min_length,
    min_duration = setup$min_duration,
    objective = sg$objective,
    x = setup$x,
    time = NULL,
    boundary_time = if (is.null(layout$grid))
      as_time(setup$boundary, setup$time_template),
    change_times = as_time(setup$boundary[cps + 1L], setup$time_template),
    call = NULL
  )
  class(fit) <- "pellandro_changes"
  attr(fit, "time_layout") <- layout
  fit
}

# How a segmentation keeps its boundary times (the numbers `boundary`, of
# the class of `template`): times on a regular grid, which the default
# 0, 1, ..., n and the time() of a ts are, as the grid's first, n-th and
# last boundary, from which grid_boundary() rebuilds them exactly; other
# times (grid NULL) whole.
time_layout <- function(boundary, template) {
  n <- length(boundary) - 1L
  grid <- c(boundary[1L], boundary[n], boundary[n + 1L])
  if (!identical(grid_boundary(grid, n), boundary)) grid <- NULL
  list(template = template, n = n, grid = grid)
}

# The boundary times of a grid, computed as time() computes those of a ts.
grid_boundary <- function(grid, n) {
  c(seq.int(grid[1L], grid[2L], length.out = n) + 0, grid[3L])
}

# The element `name` of a segmentation, with the times it does not keep
# (`time`, and `boundary_time` on a grid) rebuilt in the class of the
# input's times; `$` matches partially, as on a list.
changes_element <- function(x, name, exact) {
  value <- .subset2(x, name, exact = exact)
  if (!is.null(value)) return(value)
  k <- if (exact) match(name, names(x)) else pmatch(name, names(x))
  full <- names(x)[k]
  layout <- attr(x, "time_layout", exact = TRUE)
  if (is.na(k) || is.null(layout) || !full %in% c("time", "boundary_time")) {
    return(NULL)
  }
  b <- if (is.null(layout$grid)) {
    bt <- .subset2(x, "boundary_time")
    if (is.null(bt)) return(NULL)
    time_numbers(bt)
  } else {
    grid_boundary(layout$grid, layout$n)
  }
  if (full == "time") b <- b[seq_len(layout$n)]
  as_time(b, layout$template)
}

# Segment statistics by centred two-pass sums on the scaled series, in the
# units of x; costs in the units of x too (the scale adds 2 e log 2 to each
# observation's log variance).
segment_table <- function(setup, cps) {
  z <- setup$z
  n <- setup$n
  e <- setup$exponent
  start <- c(1L, cps + 1L)
  end <- c(cps, n)
  len <- end - start + 1L
  st <- segment_sums(z, start, len)
  mu <- st$mean
  rss <- st$rss
  variance <- rss / len
  cost <- if (setup$meanvar) {
    len * (log(pmax(variance, setup$variance_z)) + 2 * e * log(2))
  } else {
    rss / setup$variance_z
  }
  # Segments holding a value whose square leaves the double range (a huge
  # value beside the data): their residual sums are Inf, their log
  # variances (the "meanvar" cost) come from the sums of squares of
  # d / 2^600. Their "mean" cost exceeds the double range in any units.
  huge <- !is.finite(rss)
  if (any(huge)) {
    scaled <- rep(NA_real_, length(len))
    for (j in which(huge)) {
      scaled[j] <- sum(((z[start[j]:end[j]] - mu[j]) * 2^-600)^2)
    }
    log_var <- log(scaled / len) + 1200 * log(2)
    if (setup$meanvar) {
      cost[huge] <- len[huge] * (pmax(log_var[huge], log(setup$variance_z)) +
                                   2 * e * log(2))
    }
  }
  shown <- times_pow2(variance, 2 * e)
  # The data frame data.frame() would make of these columns (plain
  # vectors of one length, whose names are syntactic), built directly.
  seg <- list(start = start, end = end, n = len,
              start_time = as_time(setup$boundary[start], setup$time_template),
              end_time = as_time(setup$boundary[end + 1L], setup$time_template),
              mean = times_pow2(mu, e), variance = shown, cost = cost)
  class(seg) <- "data.frame"
  attr(seg, "row.names") <- .set_row_names(length(len))
  attr(seg, "lost") <- any(!is.finite(shown) | (shown == 0 & variance > 0))
  attr(seg, "huge") <- huge
  seg
}

# The mean and the residual sum of squares about it of each segment of z
# (starting at `start`, `len` long), as mean() forms a mean: the sum, then
# one correction by the sum of the deviations (data far from zero round
# their sum), then the sum of squared deviations; every sum accumulates in
# sequence in extended precision (sum() and rowSums() alike). Long segments
# one by one; the short ones of each length at once, as the rows of a
# matrix, so that many short segments cost no loop of their own.
segment_sums <- function(z, start, len) {
  m <- length(len)
  mu <- rss <- numeric(m)
  long <- which(len > 32L)
  for (j in long) {
    s <- if (len[j] == length(z)) z else
      z[start[j]:(start[j] + len[j] - 1L)]
    m0 <- sum(s) / len[j]
    m1 <- m0 + sum(s - m0) / len[j]
    mu[j] <- m1
    rss[j] <- sum((s - m1)^2)
  }
  if (length(long) == m) return(list(mean = mu, rss = rss))
  for (l in unique(len[len <= 32L])) {
    k <- which(len == l)
    r <- length(k)
    v <- z[start[k] + rep(seq.int(0L, l - 1L), each = r)]
    m0 <- .rowSums(v, r, l) / l
    m1 <- m0 + .rowSums(v - m0, r, l) / l
    mu[k] <- m1
    rss[k] <- .rowSums((v - m1)^2, r, l)
  }
  list(mean = mu, rss = rss)
}

# A series whose scale squared leaves the double range is segmented exactly
# on its scaled values, but its variances cannot all be shown in its units.
check_changes_range <- function(setup, segments) {
  e <- setup$exponent
  huge <- attr(segments, "huge")
  if (any(huge)) {
    warn_pellandro(sprintf(
      "%s: %d segment%s hold%s values of `x` whose squares leave the double range: the change points are exact, but %s variance%s shown as Inf%s.",
      call_label(setup$call), sum(huge), if (sum(huge) > 1L) "s" else "",
      if (sum(huge) > 1L) "" else "s", if (sum(huge) > 1L) "their" else "its",
      if (sum(huge) > 1L) "s are" else " is",
      if (setup$meanvar) "" else ", and so are its costs and the objective"),
      "range", call = setup$call)
    return(invisible())
  }
  if (e == 0) return(invisible())
  used <- if (setup$meanvar) setup$var_floor else setup$sigma2
  if (!(used > 0 && is.finite(used)) || isTRUE(attr(segments, "lost"))) {
    warn_pellandro(sprintf(
      "%s: the squared scale of `x` (about 4^%d) is outside the double range: the change points, costs and objective are exact, but variances (and `%s`) are shown as 0 or Inf.",
      call_label(setup$call), e, setup$arg), "range", call = setup$call)
  }
  invisible()
}
