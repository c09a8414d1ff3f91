# Argument sweep: call a function with each argument replaced in turn by
# values of every R type, length and special value, and check that every call
# either returns a well-formed result or fails with an R error that has a
# message. Warnings (R's coercion warnings among them) are allowed.

sweep_values <- function() {
  list(
    "NULL" = NULL, "logical" = TRUE, "logical NA" = NA, "integer" = 2L,
    "integer NA" = NA_integer_, "double" = 1.5, "NaN" = NaN, "Inf" = Inf,
    "-Inf" = -Inf, "double NA" = NA_real_, "complex" = 1i,
    "character" = "a", "list" = list(1), "function" = sum,
    "environment" = globalenv(), "raw" = as.raw(1), "length 0" = numeric(0),
    "length 2" = c(1, 2), "large" = seq(0.5, 1e5),
    "matrix 0 x 0" = matrix(0, 0, 0), "matrix 1 x 3" = matrix(1, 1, 3),
    "matrix 3 x 1" = matrix(1, 3, 1), "integer matrix" = matrix(1L, 2, 2),
    "character matrix" = matrix("a", 2, 2), "negative" = -3
  )
}

# `fun`: the function; `args`: a named list of valid arguments; `valid`: a
# predicate on a result that returns TRUE when it is well formed.
sweep_arguments <- function(fun, args, valid) {
  values <- sweep_values()
  bad <- character()
  calls <- 0L
  for (arg in names(args)) {
    for (v in names(values)) {
      trial <- args
      trial[arg] <- list(values[[v]])
      calls <- calls + 1L
      out <- tryCatch(
        withCallingHandlers(list(value = do.call(fun, trial)),
                            warning = function(w) invokeRestart("muffleWarning")),
        error = function(e) list(error = conditionMessage(e))
      )
      ok <- if (!is.null(out$error)) nzchar(out$error) else isTRUE(valid(out$value))
      if (!ok) bad <- c(bad, paste0(arg, " = ", v))
    }
  }
  list(calls = calls, bad = bad)
}
