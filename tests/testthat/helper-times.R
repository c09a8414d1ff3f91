# Series on the time axes users have: the Nile's flow as numbers, with dates,
# with date-times and with hours, and the inputs of every accepted kind.

nile <- as.numeric(Nile)

nile_dates <- as.Date(sprintf("%d-07-01", 1871:1970))

nile_posix <- as.POSIXct(sprintf("%d-07-01 12:00:00", 1871:1970), tz = "UTC")

nile_hours <- as.difftime(seq(0, by = 6, length.out = 100), units = "hours")

# Monthly and quarterly times from January 1871 (zoo's yearmon, yearqtr),
# called only by tests that skip without zoo.
nile_months <- function() zoo::as.yearmon(1871 + (0:99) / 12)
nile_quarters <- function() zoo::as.yearqtr(1871 + (0:99) / 4)

expect_time_class <- function(t, cls, label) {
  if (cls == "numeric") {
    expect_true(is.double(t) && !is.object(t), label = label)
  } else {
    expect_s3_class(t, cls)
  }
}

# Needs zoo and xts: called only by tests that skip without them.
input_cases <- function() {
  list(
    numeric = list(x = nile, times = NULL, class = "numeric",
                   first = 0),
    integer = list(x = as.integer(nile), times = NULL, class = "numeric",
                   first = 0),
    ts = list(x = Nile, times = NULL, class = "numeric", first = 1871),
    zoo_date = list(x = zoo::zoo(nile, nile_dates), times = NULL,
                    class = "Date", first = nile_dates[1]),
    xts_posix = list(x = xts::xts(nile, nile_posix)[, 1], times = NULL,
                     class = "POSIXct", first = nile_posix[1]),
    date_times = list(x = nile, times = nile_dates, class = "Date",
                      first = nile_dates[1]),
    posix_times = list(x = nile, times = nile_posix, class = "POSIXct",
                       first = nile_posix[1]),
    posixlt_times = list(x = nile, times = as.POSIXlt(nile_posix),
                         class = "POSIXct", first = nile_posix[1]),
    difftime_times = list(x = nile, times = nile_hours, class = "difftime",
                          first = nile_hours[1]),
    zoo_yearmon = list(x = zoo::zoo(nile, nile_months()), times = NULL,
                       class = "yearmon", first = nile_months()[1]),
    xts_yearqtr = list(x = xts::xts(nile, nile_quarters())[, 1], times = NULL,
                       class = "yearqtr", first = nile_quarters()[1]),
    yearmon_times = list(x = nile, times = nile_months(), class = "yearmon",
                         first = nile_months()[1])
  )
}
