# Progress of long fits, reported through the progressr package: the fits
# only signal progress, and nothing is shown unless the user asks for it
# (progressr::with_progress(), or progressr::handlers(global = TRUE)), with
# the handler of their choice. The many-series functions report one step per
# series and turn off the progress of the fits inside them (option
# `pellandro.progress`), so that a bar is not drawn inside another.
#
# Signals are throttled: a fit counts its steps and signals them at most
# every `every` seconds, and at the end of each start, so that fast fits
# (thousands of small EM iterations) do not pay for a condition per step.

progress_start <- function(steps, envir = parent.frame(), every = 0.2) {
  if (!isTRUE(getOption("pellandro.progress", TRUE))) return(NULL)
  state <- new.env(parent = emptyenv())
  state$p <- progressr::progressor(steps = steps, envir = envir)
  state$steps <- steps
  state$done <- 0
  state$pending <- 0
  state$last <- proc.time()[[3L]]
  state$every <- every
  state
}

# Count `amount` steps; signal them when `flush` is TRUE, the last step is
# reached or the last signal is older than `every` seconds. `message` is a string or a function that
# makes one, called only when a signal goes out.
progress_step <- function(state, amount = 1, message = NULL, flush = FALSE) {
  if (is.null(state)) return(invisible())
  state$pending <- state$pending + amount
  state$done <- state$done + amount
  now <- proc.time()[[3L]]
  if (flush || state$done >= state$steps || now - state$last >= state$every) {
    if (is.function(message)) message <- message()
    if (is.null(message)) {
      state$p(amount = state$pending)
    } else {
      state$p(message = message, amount = state$pending)
    }
    state$pending <- 0
    state$last <- now
  }
  invisible()
}

# Runs `expr` with the fits' own progress turned off.
without_fit_progress <- function(expr) {
  old <- options(pellandro.progress = FALSE)
  on.exit(options(old))
  expr
}
