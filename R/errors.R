# Classed errors. Every error raised by the package's R code goes through
# stop_pellandro(), so callers can catch a kind of failure by class:
# c("pellandro_error_<kind>", "pellandro_error", "error", "condition").
# `call` defaults to the call of the function that called stop_pellandro();
# argument checkers pass the call of the user-facing function instead.
stop_pellandro <- function(message, kind, call = sys.call(-1L), ...) {
  cnd <- structure(
    class = c(paste0("pellandro_error_", kind), "pellandro_error", "error",
              "condition"),
    list(message = message, call = call, ...)
  )
  stop(cnd)
}

# Classed warnings, the counterpart of stop_pellandro():
# c("pellandro_warning_<kind>", "pellandro_warning", "warning", "condition").
warn_pellandro <- function(message, kind, call = sys.call(-1L), ...) {
  cnd <- structure(
    class = c(paste0("pellandro_warning_", kind), "pellandro_warning",
              "warning", "condition"),
    list(message = message, call = call, ...)
  )
  warning(cnd)
}
