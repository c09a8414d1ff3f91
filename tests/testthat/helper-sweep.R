# Argument sweep: call a function with each argument replaced in turn by
# values of every R type, length and special value, and check that every call
# either returns a well-formed result or fails with an R error that has a
# message. Warnings (R's coercion warnings among them) are allowed.

# `large`: the length of the "large" value; functions whose cost grows with
# the length of an argument (fits) sweep with a shorter one.
sweep_values <- function(large = 1e5) {
  # Under valgrind (PELLANDRO_MEMCHECK, see tools/memcheck.R) one search over
  # 1e5 values takes minutes; a thousand values take the same paths.
  if (nzchar(Sys.getenv("PELLANDRO_MEMCHECK"))) large <- min(large, 1e3)
  list(
    "NULL" = NULL, "logical" = TRUE, "logical NA" = NA, "integer" = 2L,
    "integer NA" = NA_integer_, "double" = 1.5, "NaN" = NaN, "Inf" = Inf,
    "-Inf" = -Inf, "double NA" = NA_real_, "complex" = 1i,
    "character" = "a", "list" = list(1), "function" = sum,
    "environment" = globalenv(), "raw" = as.raw(1), "length 0" = numeric(0),
    "length 2" = c(1, 2), "large" = seq(0.5, large),
    "matrix 0 x 0" = matrix(0, 0, 0), "matrix 1 x 3" = matrix(1, 1, 3),
    "matrix 3 x 1" = matrix(1, 3, 1), "integer matrix" = matrix(1L, 2, 2),
    "character matrix" = matrix("a", 2, 2), "negative" = -3,
    "huge" = c(1e308, -1e308, 1e308), "subnormal" = 1e-320,
    "tiny scale" = seq(1, 40) * 1e-300
  )
}

# Calls per swept argument.
n_sweep_values <- length(sweep_values())

# `fun`: the function; `args`: a named list of valid arguments; `valid`: a
# predicate on a result that returns TRUE when it is well formed (a predicate
# of two arguments also gets the arguments of the call, to check lengths).
# `classed = TRUE` (for exported functions) accepts only errors of class
# "pellandro_error" or R's own error for a missing argument: an error raised
# by the native layer (class "C++Error") or by base R code deeper down means
# that the argument checks let the value through. `large` is passed to
# sweep_values(). Returns the number of calls, the number that returned a
# result (so a test can see that `valid` was put to work) and each bad call as
# "arg = value: what happened".
sweep_arguments <- function(fun, args, valid, classed = FALSE, large = 1e5) {
  values <- sweep_values(large)
  bad <- character()
  calls <- 0L
  results <- 0L
  for (arg in names(args)) {
    for (v in names(values)) {
      trial <- args
      trial[arg] <- list(values[[v]])
      calls <- calls + 1L
      out <- tryCatch(
        withCallingHandlers(list(value = do.call(fun, trial)),
                            warning = function(w) invokeRestart("muffleWarning")),
        error = function(e) list(error = e)
      )
      if (is.null(out$error)) results <- results + 1L
      why <- if (!is.null(out$error)) {
        e <- out$error
        msg <- conditionMessage(e)
        if (!nzchar(msg)) {
          "an error without a message"
        } else if (classed && !inherits(e, "pellandro_error") &&
                   !is_missing_arg_error(e)) {
          paste0("unclassed error <", class(e)[1L], ">: ", msg)
        }
      } else if (!isTRUE(if (length(formals(valid)) >= 2L)
                           valid(out$value, trial) else valid(out$value))) {
        "a malformed result"
      }
      if (!is.null(why)) bad <- c(bad, paste0(arg, " = ", v, ": ", why))
    }
  }
  list(calls = calls, results = results, bad = bad)
}

# R's own error for an argument without a default that was not supplied.
is_missing_arg_error <- function(e) {
  grepl("is missing, with no default", conditionMessage(e), fixed = TRUE)
}

# Small valid inputs for the sweeps of the exported functions, and the
# predicates that say whether a result is well formed (the documented class,
# names, types and lengths).
sweep_series <- function() {
  set.seed(11)
  c(rnorm(15), rnorm(15, 4))
}

sweep_params <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1,
                  noise_rate = 0.02)

sweep_rr <- function(n = 60L) {
  simulate_intervals(n, sweep_params, nu0 = 1, sig2 = 0.04, seed = 3)
}

is_number <- function(x) is.double(x) && length(x) == 1L && !is.na(x)

well_formed_changes <- function(x) {
  n <- length(x$x)
  seg <- x$segments
  cp <- x$changepoints
  inherits(x, "pellandro_changes") &&
    all(c("changepoints", "segments", "penalty", "penalty_name", "cost",
          "sigma2", "var_floor", "min_length", "min_duration", "objective",
          "x", "time", "boundary_time", "call") %in% names(x)) &&
    is.integer(cp) && all(cp >= 1L & cp < n) && !is.unsorted(cp, strictly = TRUE) &&
    is.data.frame(seg) && nrow(seg) == length(cp) + 1L &&
    identical(names(seg), c("start", "end", "n", "start_time", "end_time",
                            "mean", "variance", "cost")) &&
    sum(seg$n) == n && all(vapply(seg, is.numeric, logical(1))) &&
    !anyNA(seg[c("start", "end", "n", "mean", "variance", "cost")]) &&
    is_number(x$penalty) && x$penalty >= 0 &&
    x$penalty_name %in% c("BIC", "MBIC", "AIC", "manual") &&
    x$cost %in% c("mean", "meanvar") && is_number(x$objective) &&
    is.finite(x$objective) && is.double(x$x) && length(x$time) == n &&
    length(x$boundary_time) == n + 1L
}

well_formed_interval_fit <- function(x, n, starts) {
  co <- x$coefficients
  inherits(x, "pellandro_interval_fit") &&
    all(c("coefficients", "free", "se", "vcov", "nu0", "se_nu0", "sig2",
          "LL_star", "loglik", "n", "n_used", "diagnostics", "starts",
          "convergence", "message", "counts", "gate", "method", "call") %in%
          names(x)) &&
    is.double(co) && identical(names(co), c("kappa_p", "kappa_s", "var_ratio",
                                            "noise_rate")) &&
    all(is.finite(co) & co >= 0) && length(x$se) == 4L &&
    identical(dim(x$vcov), c(4L, 4L)) && is_number(x$nu0) &&
    is_number(x$sig2) && x$sig2 > 0 && is_number(x$LL_star) &&
    is.finite(x$LL_star) && is_number(x$loglik) && identical(x$n, n) &&
    x$n_used >= 2L && x$n_used <= n && is.data.frame(x$diagnostics) &&
    nrow(x$diagnostics) == n && is.data.frame(x$starts) &&
    nrow(x$starts) == starts && is.integer(x$convergence) &&
    is.character(x$boundary) && !anyNA(x$boundary)
}
