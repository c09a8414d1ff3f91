# Argument checks shared by the exported functions.
#
# Every checker takes the value, the user's name for it (`arg`) and the call
# of the exported function (`call`), and fails through stop_pellandro() with a
# message that starts with the user's function, names the argument and says
# what was given. Kinds of failure (the `pellandro_error_<kind>` classes):
#   type     wrong type or shape of object (a list for a vector, ...)
#   length   wrong number of elements, rows or columns
#   missing  an argument left out, or NA or NaN where none is allowed
#   value    a value outside its domain (negative length, +Inf, ...)
# Checkers return the value in the form the caller computes with.

# "detect_changes()" from the call of the exported function. The call names
# the function as the user wrote it; where it does not name an exported
# function (do.call() on the function itself, `FUN` inside lapply(), an
# alias), the function is looked up among the package's exports: first the
# call's own head, then the function of the frame that made the call.
call_label <- function(call) {
  f <- if (is.call(call)) call[[1L]] else NULL
  if (is.call(f) && length(f) == 3L &&
      (identical(f[[1L]], quote(`::`)) || identical(f[[1L]], quote(`:::`)))) {
    f <- f[[3L]]
  }
  exports <- getNamespaceExports(pellandro_ns())
  if (is.symbol(f) && as.character(f) %in% exports) {
    return(paste0(as.character(f), "()"))
  }
  name <- export_name(if (is.function(f)) f else caller_function(call),
                      exports)
  if (!is.null(name)) return(paste0(name, "()"))
  if (is.symbol(f)) paste0(as.character(f), "()") else "this function"
}

pellandro_ns <- function() topenv(environment(pellandro_ns))

# The name of an exported function, or NULL.
export_name <- function(fun, exports) {
  if (!is.function(fun)) return(NULL)
  ns <- pellandro_ns()
  for (nm in exports) {
    obj <- get0(nm, envir = ns, inherits = FALSE)
    if (is.function(obj) && identical(obj, fun)) return(nm)
  }
  NULL
}

# The function whose frame made `call` (sys.call() inside it), or NULL.
caller_function <- function(call) {
  if (!is.call(call)) return(NULL)
  for (i in rev(seq_len(sys.nframe()))) {
    if (identical(sys.call(i), call)) return(sys.function(i))
  }
  NULL
}

# The call to keep in a condition: a function given as an object (do.call()
# on the function itself) is replaced by its exported name, so that the
# condition prints as detect_changes(...) rather than the function's body.
named_call <- function(call) {
  if (is.call(call) && is.function(call[[1L]])) {
    name <- export_name(call[[1L]], getNamespaceExports(pellandro_ns()))
    if (!is.null(name)) call[[1L]] <- as.symbol(name)
  }
  call
}

# A short description of what the user supplied, for the end of a message.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.data.frame(x)) return("a data frame")
  if (is.list(x)) return(sprintf("a list of length %d", length(x)))
  if (is.atomic(x) && length(x) == 1L && is.null(dim(x))) {
    if (is.na(x) && !is.nan(x)) return("NA")
    if (is.character(x)) return(encodeString(x, quote = "\""))
    if (is.numeric(x) || is.logical(x)) return(format(x, digits = 7))
  }
  # A classed object is named by its class ("a Date vector", "a zoo
  # series"), a plain one by its type.
  type <- if (is.object(x)) class(x)[1L] else if (is.numeric(x)) "numeric" else
    typeof(x)
  d <- dim(x)
  shape <- if (is_zoo(x) || stats::is.ts(x)) "series" else if
    (length(d) == 2L) "matrix" else if (length(d)) "array" else "vector"
  article <- if (grepl("^[aeiouAEIOU]", type) || type == "xts") "an" else "a"
  if (length(d) == 2L) {
    return(sprintf("%s %s %s of %d x %d", article, type, shape, d[[1L]],
                   d[[2L]]))
  }
  if (length(d)) {
    return(sprintf("%s %s %s of dimension%s %s", article, type, shape,
                   if (length(d) > 1L) "s" else "",
                   paste(d, collapse = " x ")))
  }
  sprintf("%s %s %s of length %d", article, type, shape, length(x))
}

arg_error <- function(call, arg, what, given, kind) {
  msg <- sprintf("%s: `%s` must be %s, not %s.", call_label(call), arg, what,
                 given)
  stop_pellandro(msg, kind, call = call)
}

# Positions of NA/NaN, +Inf or -Inf, as a short phrase: "NA at position 3".
first_bad <- function(x, bad, label) {
  where <- which(bad)
  shown <- paste(utils::head(where, 3L), collapse = ", ")
  if (length(where) > 3L) shown <- paste0(shown, ", ...")
  sprintf("%s at position%s %s", label, if (length(where) > 1L) "s" else "",
          shown)
}

# NA of any atomic type, as one value.
is_scalar_na <- function(x) is.atomic(x) && length(x) == 1L && is.na(x)

# An argument without a default that the user left out.
check_supplied <- function(is_missing, arg, call, what) {
  if (is_missing) {
    stop_pellandro(sprintf("%s: `%s` is missing: give %s.", call_label(call),
                           arg, what), "missing", call = call)
  }
}

# An argument given by its former name `old`: a warning of class
# pellandro_warning_deprecated that names the new one, or an error when both
# are given. Returns whether the former name was used, so that the caller
# takes its value.
renamed_arg <- function(old, new, old_given, new_given, call) {
  if (!old_given) return(FALSE)
  if (new_given) {
    stop_pellandro(sprintf("%s: give `%s` only; `%s` is its former name.",
                           call_label(call), new, old), "value", call = call)
  }
  warn_pellandro(sprintf("%s: `%s` is deprecated; use `%s`.",
                         call_label(call), old, new), "deprecated",
                 call = call)
  TRUE
}

# A single number. `lower`/`upper` bound it; `open` makes the lower bound
# strict. `finite = FALSE` admits +Inf (never NA).
check_number <- function(x, arg, call, lower = -Inf, upper = Inf,
                         open = FALSE, finite = TRUE) {
  if (is_scalar_na(x)) arg_error(call, arg, "a single number", "NA", "missing")
  if (!is.numeric(x) || is.object(x) || length(x) != 1L) {
    what <- "a single number"
    if (is.numeric(x) && !is.object(x)) {
      arg_error(call, arg, what, sprintf("of length %d", length(x)), "length")
    }
    arg_error(call, arg, what, describe(x), "type")
  }
  if (is.na(x)) arg_error(call, arg, "a single number", describe(x), "missing")
  x <- as.numeric(x)
  bound <- if (open) ">" else ">="
  ok_low <- if (open) x > lower else x >= lower
  if (!ok_low || x > upper || (finite && !is.finite(x))) {
    parts <- c(if (finite) "a finite number" else "a number",
               if (lower > -Inf) sprintf("%s %s", bound, format(lower)),
               if (upper < Inf) sprintf("<= %s", format(upper)))
    arg_error(call, arg, paste(parts, collapse = " "), describe(x), "value")
  }
  x
}

# A single whole number of at least `lower`, returned as an integer.
check_whole <- function(x, arg, call, lower = 0L) {
  # A plain whole number in range, as the callers give it, in one test.
  if (is.numeric(x) && !is.object(x) && length(x) == 1L && !is.na(x) &&
      is.finite(x) && x == round(x) && x >= lower &&
      x <= .Machine$integer.max) {
    return(as.integer(x))
  }
  what <- sprintf("a single whole number >= %d", lower)
  if (is_scalar_na(x)) arg_error(call, arg, what, "NA", "missing")
  if (!is.numeric(x) || is.object(x) || length(x) != 1L) {
    if (is.numeric(x) && !is.object(x)) {
      arg_error(call, arg, what, sprintf("of length %d", length(x)), "length")
    }
    arg_error(call, arg, what, describe(x), "type")
  }
  if (is.na(x)) arg_error(call, arg, what, describe(x), "missing")
  arg_error(call, arg, what, describe(x), "value")
}

# One of a set of strings; the first element of a default vector stands for
# the default, as with match.arg(). Matching is exact.
check_choice <- function(x, choices, arg, call) {
  if (identical(x, choices)) return(choices[[1L]])
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    what <- paste0("one of ", paste0("\"", choices, "\"", collapse = ", "))
    arg_error(call, arg, what, describe(x),
              if (is.character(x) && length(x) == 1L) "value" else "type")
  }
  x
}

# A numeric matrix (double, or integer converted to double), free of NA.
check_numeric_matrix <- function(x, arg, call) {
  if (!is.matrix(x) || !is.numeric(x) || is.object(x)) {
    arg_error(call, arg, "a numeric matrix", describe(x), "type")
  }
  # Converted only when needed: a double matrix is used in place.
  if (!is.double(x)) storage.mode(x) <- "double"
  if (anyNA(x)) {
    rc <- which(is.na(x), arr.ind = TRUE)[1L, ]
    arg_error(call, arg, "free of NA and NaN",
              sprintf("NA or NaN at [%d, %d]", rc[[1L]], rc[[2L]]), "missing")
  }
  x
}

# Centre and scale of a series for computing on standardised values, robust
# to outliers and change points: the median and the MAD, else the mean
# absolute deviation from the median, else 1. The scale is raised where
# needed so that the squares of (x - centre) / scale stay far inside the
# double range (an outlier of 1e155 has no finite square). Series near the
# top of the double range are first brought down by `pre` (a power of two),
# so that differences cannot overflow: centre and scale are in units of
# x * pre. to_z() and from_z() convert.
robust_scale <- function(v) {
  top <- if (length(v)) max(abs(v)) else 0
  pre <- if (top > 2^960) 2^-128 else 1
  w <- v * pre
  centre <- if (length(w)) stats::median(w) else 0
  d <- abs(w - centre)
  s <- if (length(w)) stats::median(d) * 1.4826 else 0
  if (!(s > 0)) s <- if (length(d)) mean(d) else 0
  if (!(s > 0)) s <- 1
  robust <- s
  s <- max(s, if (length(d)) max(d) * 2^-400 else 0)
  # spread: the robust scale in units of the scale (1 unless raised).
  list(centre = centre, scale = s, pre = pre, spread = robust / s,
       log_scale = log(s) - log(pre))
}

to_z <- function(v, st) (v * st$pre - st$centre) / st$scale
from_z <- function(z, st, shift = TRUE) {
  (if (shift) st$centre + z * st$scale else z * st$scale) / st$pre
}

# x * 2^k for whole k of any size, in steps that neither overflow nor
# underflow 2^k itself; exact while the result is a normal double.
times_pow2 <- function(x, k) {
  while (k != 0) {
    step <- max(-1000, min(1000, k))
    x <- x * 2^step
    k <- k - step
  }
  x
}

# The `which` argument of a plot method: panels, a subset of 1:n_panels;
# `what` is the wanted value as the message gives it.
check_which <- function(which, n_panels, call,
                        what = sprintf("a subset of 1:%d", n_panels)) {
  if (!is.numeric(which) || !length(which) || anyNA(which) ||
      !all(which %in% seq_len(n_panels))) {
    arg_error(call, "which", what, describe(which),
              if (is_scalar_na(which) || is.numeric(which) && anyNA(which))
                "missing" else if (!is.numeric(which)) "type" else
                  if (!length(which)) "length" else "value")
  }
  which
}
