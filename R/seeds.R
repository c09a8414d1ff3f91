# The random number state of the session: every function that sets a seed
# or reaches the native routines leaves that state as it found it.

# A seed for set.seed(): one finite number within the integer range.
check_seed <- function(seed, arg, call) {
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      abs(seed) > .Machine$integer.max) {
    arg_error(call, arg,
              "NULL or a single finite number within the integer range",
              if (is.numeric(seed) && length(seed) != 1L) {
                sprintf("of length %d", length(seed))
              } else describe(seed),
              if (is_scalar_na(seed)) "missing" else
                if (!is.numeric(seed)) "type" else
                  if (length(seed) != 1L) "length" else "value")
  }
  seed
}

# The random-number state of the session, and a function that puts it back
# (removing it if there was none).
save_seed <- function() {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  function() {
    if (had) {
      assign(".Random.seed", old, envir = env)
    } else if (exists(".Random.seed", envir = env, inherits = FALSE)) {
      rm(".Random.seed", envir = env)
    }
  }
}

# Every .Call wrapper of routines.R enters Rcpp's random-number scope,
# which writes a `.Random.seed` (seeded from the clock) into a session that
# has none, although no routine draws a random number. without_new_seed()
# removes such a seed again, so that a call leaves the random number state
# as it found it: otherwise future reports every parallel detect_changes()
# or fit_intervals() as drawing random numbers without a declared seed.
without_new_seed <- function(expr) {
  env <- globalenv()
  if (exists(".Random.seed", envir = env, inherits = FALSE)) return(expr)
  on.exit(if (exists(".Random.seed", envir = env, inherits = FALSE)) {
    rm(".Random.seed", envir = env)
  })
  expr
}
