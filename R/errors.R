# Classed errors. Every error raised by the package's R code goes through
# stop_pellandro(), so callers can catch a kind of failure by class:
# c("pellandro_error_<kind>", "pellandro_error", "error", "condition").
# `call` defaults to the call of the function that called stop_pellandro();
# argument checkers pass the call of the user-facing function instead. A
# function given as an object in the call is replaced by its name
# (named_call()).
stop_pellandro <- function(message, kind, call = sys.call(-1L), ...) {
  call <- named_call(call)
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
  call <- named_call(call)
  cnd <- structure(
    class = c(paste0("pellandro_warning_", kind), "pellandro_warning",
              "warning", "condition"),
    list(message = message, call = call, ...)
  )
  warning(cnd)
}

# Methods that need one fit, called on an object that holds several: the
# error names the method, what the object holds, and where one fit is.
stop_no_single <- function(what, holds, advice, call) {
  noun <- switch(what, logLik = "log-likelihood", coef = "set of coefficients",
                 nobs = "number of observations", "set of values")
  stop_pellandro(sprintf("%s() of a %s, so there is no single %s; %s.", what,
                         holds, noun, advice), "method", call = call)
}
