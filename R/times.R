# Series and their times. A series is a plain numeric vector, a univariate
# `ts`, or a univariate `zoo` or `xts` series; times are plain numbers,
# `Date`, `POSIXct` (or `POSIXlt`), `difftime`, or zoo's `yearmon` and
# `yearqtr` values. The searches work on plain numbers in the time's natural
# unit (days for Date, seconds for POSIXct, the difftime's own units, years
# for yearmon and yearqtr); results hand times back in the class the user
# passed, through a small template (time_template(), as_time()).

# The kinds of time, as messages list them.
time_kinds_text <- "numeric, Date, POSIXct, difftime, yearmon or yearqtr"

# The kind of a time vector, or NA when it is not one of the accepted kinds.
# yearmon and yearqtr are doubles (years) that is.numeric() does not count.
time_kind <- function(t) {
  if (inherits(t, "Date")) return("Date")
  if (inherits(t, "POSIXt")) return("POSIXct")
  if (inherits(t, "difftime")) return("difftime")
  if (inherits(t, "yearmon") && is.double(t)) return("yearmon")
  if (inherits(t, "yearqtr") && is.double(t)) return("yearqtr")
  if (is.numeric(t) && !is.object(t)) return("numeric")
  NA_character_
}

time_template <- function(t) {
  kind <- time_kind(t)
  list(kind = kind,
       tz = if (identical(kind, "POSIXct")) attr(as.POSIXct(t), "tzone"),
       units = if (identical(kind, "difftime")) units(t))
}

numeric_template <- function() list(kind = "numeric", tz = NULL, units = NULL)

# Plain numbers of a time vector in its natural unit.
time_numbers <- function(t) {
  if (inherits(t, "POSIXlt")) t <- as.POSIXct(t)
  as.numeric(unclass(t))
}

# Numbers back to the class of the template.
as_time <- function(v, tmpl) {
  v <- as.numeric(v)
  switch(tmpl$kind,
         Date = structure(v, class = "Date"),
         POSIXct = .POSIXct(v, tz = tmpl$tz),
         difftime = .difftime(v, tmpl$units),
         yearmon = structure(v, class = "yearmon"),
         yearqtr = structure(v, class = "yearqtr"),
         v)
}

is_zoo <- function(x) inherits(x, "zoo")

# Checks a series and splits it into its values and, where the series
# carries them (ts, zoo, xts), its observation times:
# list(values, times = NULL or list(numbers, template, step)), where `step`
# is the span of the last observation (deltat() of a ts, else NA), and
# `extremes`, min and max of the values, where they are finite. The
# times of a zoo or xts series must be of an accepted kind, free of NA and
# finite (zoo keeps its index in order).
read_series <- function(x, arg, call, min_n = 1L, allow_na = FALSE,
                        what = "a numeric vector or a univariate time series") {
  univariate <- is.null(dim(x)) || length(dim(x)) == 1L ||
    (length(dim(x)) == 2L && ncol(x) == 1L)
  known <- !is.object(x) || stats::is.ts(x) || is_zoo(x)
  if (!is.numeric(x) || !known || !univariate) {
    arg_error(call, arg, what, describe(x), "type")
  }
  v <- as.numeric(unclass(x))
  times <- NULL
  if (stats::is.ts(x)) {
    times <- list(numbers = as.numeric(stats::time(x)),
                  template = numeric_template(), step = stats::deltat(x))
  } else if (is_zoo(x)) {
    pkg <- if (inherits(x, "xts")) "xts" else "zoo"
    if (!requireNamespace(pkg, quietly = TRUE)) {
      stop_pellandro(sprintf(
        "%s: `%s` is a %s series, but the %s package is not installed.",
        call_label(call), arg, pkg, pkg), "type", call = call)
    }
    idx <- zoo::index(x)
    tmpl <- time_template(idx)
    if (is.na(tmpl$kind)) {
      arg_error(call, arg,
                "a series indexed by numbers, Date, POSIXct, difftime, yearmon or yearqtr values",
                sprintf("a %s series indexed by %s values", pkg,
                        class(idx)[1L]), "type")
    }
    num <- time_numbers(idx)
    if (!all(is.finite(num))) {
      where <- if (anyNA(num)) first_bad(num, is.na(num), "NA") else
        first_bad(num, !is.finite(num), "an infinite value")
      arg_error(call, arg, "indexed by finite, non-decreasing times",
                sprintf("a %s series with %s of its index", pkg, where),
                "value")
    }
    times <- list(numbers = num, template = tmpl, step = NA_real_)
  }
  if (length(v) < min_n) {
    arg_error(call, arg, sprintf("of length %d or more", min_n),
              sprintf("of length %d", length(v)), "length")
  }
  # The usual series: finite extremes mean no NA, NaN or infinity (and the
  # extremes serve the caller's scale check).
  if (!length(v)) return(list(values = v, times = times))
  extremes <- c(min(v), max(v))
  if (all(is.finite(extremes))) {
    return(list(values = v, times = times, extremes = extremes))
  }
  nan <- is.nan(v)
  if (!allow_na && anyNA(v)) {
    na <- is.na(v) & !nan
    if (any(na)) {
      arg_error(call, arg, "free of NA", first_bad(v, na, "NA"), "missing")
    }
    arg_error(call, arg, "free of NaN", first_bad(v, nan, "NaN"), "missing")
  }
  if (any(nan)) {
    arg_error(call, arg, "free of NaN (NA marks a missing value)",
              first_bad(v, nan, "NaN"), "value")
  }
  inf <- !is.na(v) & !is.finite(v)
  if (any(inf)) {
    arg_error(call, arg, "finite", first_bad(v, inf, "an infinite value"),
              "value")
  }
  list(values = v, times = times)
}

# Times the user passed as an argument: plain numbers, Date, POSIXct,
# difftime, yearmon or yearqtr, finite and non-decreasing. Returns
# list(numbers, template).
read_times <- function(times, arg, call) {
  kind <- time_kind(times)
  if (is.na(kind) || !is.null(dim(times))) {
    arg_error(call, arg, paste("a", time_kinds_text, "vector"),
              describe(times), "type")
  }
  num <- time_numbers(times)
  if (anyNA(num)) {
    arg_error(call, arg, "free of NA", first_bad(num, is.na(num), "NA"),
              "missing")
  }
  if (!all(is.finite(num))) {
    arg_error(call, arg, "finite",
              first_bad(num, !is.finite(num), "an infinite value"), "value")
  }
  down <- which(diff(num) < 0)
  if (length(down)) {
    arg_error(call, arg, "non-decreasing",
              sprintf("decreasing from position %d to %d", down[1L],
                      down[1L] + 1L), "value")
  }
  list(numbers = num, template = time_template(times))
}

# The `times` argument of a series of n observations, with one meaning in
# every function: n observation times (when each observation begins) or
# n + 1 boundary times (the last one where the last observation ends).
# Returns list(numbers, template) with the n + 1 boundaries; without an end
# the last observation lasts as long as the gap before it (1 when n = 1).
read_series_times <- function(times, n, call) {
  rt <- read_times(times, "times", call)
  tt <- rt$numbers
  if (length(tt) != n && length(tt) != n + 1L) {
    arg_error(call, "times",
              sprintf("of length %d (observation times) or %d (boundary times), as `x` has %d observations",
                      n, n + 1L, n),
              sprintf("of length %d", length(tt)), "length")
  }
  if (length(tt) == n) {
    gap <- if (n >= 2L) tt[n] - tt[n - 1L] else 1
    tt <- c(tt, tt[n] + gap)
  }
  list(numbers = tt, template = rt$template)
}

# A duration in the natural unit of the times: a number as given, or a
# difftime converted (Date: days, POSIXct: seconds, difftime: its units).
read_duration <- function(d, arg, call, tmpl) {
  if (inherits(d, "difftime")) {
    if (length(d) != 1L) {
      arg_error(call, arg, "a single duration", sprintf("of length %d", length(d)),
                "length")
    }
    unit <- switch(tmpl$kind, Date = "days", POSIXct = "secs",
                   difftime = tmpl$units, NA_character_)
    if (is.na(unit)) {
      arg_error(call, arg, if (tmpl$kind == "numeric")
        "a number when the times are plain numbers (they have no unit)" else
          sprintf("a number of years when the times are %s values",
                  tmpl$kind), describe(d), "type")
    }
    d <- as.numeric(d, units = unit)
  }
  check_number(d, arg, call, lower = 0)
}

# Times as plot() takes them: Date and POSIXct as they are (their axes are
# labelled as dates), difftime as plain numbers in its units, yearmon and
# yearqtr as years.
plot_time <- function(t) {
  if (inherits(t, c("difftime", "yearmon", "yearqtr"))) as.numeric(t) else t
}

# " days", " seconds", " hours"... for a duration in the unit of times `t`;
# "" for plain numbers.
duration_unit <- function(t) {
  if (inherits(t, "Date")) return(" days")
  if (inherits(t, "POSIXct")) return(" seconds")
  if (inherits(t, "difftime")) return(paste0(" ", units(t)))
  if (inherits(t, c("yearmon", "yearqtr"))) return(" years")
  ""
}
