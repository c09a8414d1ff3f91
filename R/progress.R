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
#
# Long work is discoverable: in an interactive session where no progress is
# being shown, a job that has run for more than 10 seconds (option
# `pellandro.progress_hint_after`) says once per session how to see its
# progress (progress_hint_timer()); `options(pellandro.progress_hint =
# FALSE)` turns this off. Nothing is ever drawn uninvited, and
# non-interactive sessions (scripts, tests) never see the message. The
# option `pellandro.interactive` stands in for interactive() in the tests.

progress_start <- function(steps, envir = parent.frame(), every = 0.2) {
  if (!isTRUE(getOption("pellandro.progress", TRUE))) return(NULL)
  state <- new.env(parent = emptyenv())
  state$p <- progressr::progressor(steps = steps, envir = envir)
  state$steps <- steps
  state$done <- 0
  state$pending <- 0
  state$last <- proc.time()[[3L]]
  state$every <- every
  state$hint <- progress_hint_timer()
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
    state$hint(now)
  }
  invisible()
}

# Whether the hint was given in this session.
progress_hint_state <- new.env(parent = emptyenv())
progress_hint_state$given <- FALSE

# A function of the current time (proc.time()[[3]]) that gives the hint
# once the job has run for longer than `after` seconds, if it applies: an
# interactive session, the hint not yet given nor turned off, and no
# progress shown (no global handlers, no with_progress() around the call).
# The many-series functions call it after each series.
progress_hint_timer <- function(
    after = getOption("pellandro.progress_hint_after", 10)) {
  start <- proc.time()[[3L]]
  function(now = proc.time()[[3L]]) {
    if (progress_hint_state$given || now - start <= after) return(invisible())
    if (!isTRUE(getOption("pellandro.progress_hint", TRUE)) ||
        !isTRUE(getOption("pellandro.progress", TRUE)) ||
        !isTRUE(getOption("pellandro.interactive", interactive())) ||
        progress_shown()) {
      return(invisible())
    }
    progress_hint_state$given <- TRUE
    message(paste0(
      "This may take a while; wrap the call in progressr::with_progress() ",
      "(or set progressr::handlers(global = TRUE)) to see its progress. ",
      "options(pellandro.progress_hint = FALSE) turns this message off."))
    invisible()
  }
}

# Whether progress is being shown: global progressr handlers, or a call of
# progressr::with_progress() on the stack.
progress_shown <- function() {
  if (isTRUE(tryCatch(progressr::handlers(global = NA),
                      error = function(e) FALSE))) {
    return(TRUE)
  }
  wp <- progressr::with_progress
  any(vapply(calling_functions(), identical, logical(1), wp))
}

calling_functions <- function() {
  n <- sys.nframe() - 1L
  lapply(seq_len(max(n, 0L)), sys.function)
}

# Runs `expr` with the fits' own progress turned off.
without_fit_progress <- function(expr) {
  old <- options(pellandro.progress = FALSE)
  on.exit(options(old))
  expr
}
