# The exact penalty path: changes_path() finds every segmentation that
# detect_changes() returns for some penalty in a range (or on a grid of
# penalties), and select_changes() picks one; the path's methods are in
# changes_path_methods.R and changes_path_plot.R.

#' Segmentations over a range of penalties
#'
#' Finds the segmentations that [detect_changes()] returns as the penalty
#' per change point varies, so that a penalty (or a number of change
#' points) can be chosen by looking at all of them.
#'
#' @section The exact path:
#' With `penalty_range = c(lo, hi)` (and by default) the result holds every
#' segmentation that is optimal for some penalty in `[lo, hi]`, each with
#' the exact, closed interval of penalties on which it is optimal. The
#' optimal objective is the minimum, over segmentations, of lines
#' \eqn{C + \beta m}{C + beta m} in the penalty \eqn{\beta}{beta} (total cost
#' \eqn{C}, \eqn{m} change points), so it is piecewise linear and concave;
#' the search bisects on penalties, each time at the penalty where the lines
#' of two optimal segmentations cross, and runs the exact search there
#' (the CROPS method of Haynes, Eckley and Fearnhead, 2017). A penalty
#' interval ends where the lines cross: at that penalty both neighbouring
#' segmentations are optimal, and the ends are located to the precision of
#' the costs (about \eqn{10^{-12}}{1e-12} relative). About two searches are
#' run per segmentation found. A segmentation that is optimal at a single
#' penalty only (three or more lines crossing in one point) is not listed.
#' The path is exact wherever [detect_changes()] is: always for `"mean"`,
#' and for `"meanvar"` as long as the variance floor does not bind.
#'
#' @section The default range:
#' The default range always holds the BIC penalty that [detect_changes()]
#' uses by default, so that `select_changes(changes_path(x))` is the
#' segmentation of `detect_changes(x)`. Its upper end, 20 times BIC, keeps
#' only changes that are large against the noise. Its lower end is where
#' noise starts to be split: on 2e4 observations of pure noise the
#' segmentations there have some 50 to 60 change points. It is higher under
#' `"meanvar"` (half of BIC, not a third), whose cost favours short
#' segments of small variance: at a third of BIC pure noise gives hundreds
#' of change points. Lower penalties add a segmentation for almost every
#' extra change point, and the path's time grows fast with the series'
#' length (a path from BIC / 20 took 30 s on 2e4 observations of noise,
#' against about half a second for the default under `"mean"`). Give
#' `penalty_range` to look further down.
#'
#' @section The grid form:
#' With `penalties`, a vector of penalties, the search runs once for each of
#' them; this shows the segmentations at those penalties only, and may miss
#' segmentations that are optimal on narrow ranges of penalties between
#' them.
#'
#' @inheritParams detect_changes
#' @param penalties `NULL`, or penalties per change point for the grid form:
#'   a vector of finite, non-negative numbers; they are sorted and
#'   duplicates dropped.
#' @param penalty_range `NULL`, or the range `c(lo, hi)` of penalties of the
#'   exact path, finite with `0 <= lo <= hi`. When both `penalties` and
#'   `penalty_range` are `NULL`, the exact path from a third (`"mean"`) or
#'   a half (`"meanvar"`) of the BIC penalty of the cost, the default of
#'   [detect_changes()], to 20 times it is found (with BIC taken as at
#'   least 1 for the range's ends); see the section The default range.
#' @return An object of class `pellandro_changes_path`, a list with
#'   \item{path}{data frame. Exact path: one row per segmentation, in
#'     increasing order of penalty, with `penalty_from`, `penalty_to` (the
#'     interval of penalties on which it is optimal), `n_changes` and `cost`
#'     (total segment cost). Grid form: one row per penalty, with
#'     `penalty`, `n_changes`, `cost` and `objective`.}
#'   \item{changepoints}{list of the change points of each row.}
#'   \item{fits}{list of the [detect_changes()] results, one per row. On the
#'     exact path each carries, as its `penalty`, the middle of its interval.
#'     The path keeps only the change points and costs of each row and one
#'     copy of the series and settings; `path$fits` (or `path[["fits"]]`)
#'     makes the fits when read, and [select_changes()] makes the one it
#'     picks, so take one with `select_changes()` rather than all of them
#'     on a long path.}
#'   \item{type}{`"exact"` or `"grid"`.}
#'   \item{penalty_range}{the range of the exact path (`NULL` for a grid).}
#'   \item{call}{the call.}
#'
#'   Methods: `print()`, `plot()` (number of change points against the
#'   penalty, log scale), `as.data.frame()` (the `path` table), `tidy()`
#'   (one row per distinct segmentation), `glance()` (one row), `nobs()`;
#'   [select_changes()] picks one segmentation. `fitted()`, `residuals()`,
#'   `coef()` and `logLik()` stop with an error of class
#'   `pellandro_error_method`, as a path holds many fits.
#' @references Haynes, K., Eckley, I. A. and Fearnhead, P. (2017).
#'   Computationally efficient changepoint detection for a range of
#'   penalties. *Journal of Computational and Graphical Statistics*, 26,
#'   134-143.
#'
#'   Progress is reported through the progressr package (see [fit_hmm()]
#'   for how to show it): one step per penalty of a grid, and a message per
#'   search of the exact path, whose number of searches is known only at
#'   the end.
#' @seealso [select_changes()] to take one segmentation from the path: by
#'   default the one [detect_changes()] finds at its default penalty.
#' @examples
#' path <- changes_path(regime_series)
#' path
#' plot(path)
#' # The segmentation with four change points, the one of detect_changes()
#' # (at the BIC penalty) and the one at the elbow
#' select_changes(path, n_changes = 4)
#' select_changes(path)
#' select_changes(path, rule = "elbow")
#'
#' # The grid form, at chosen penalties
#' changes_path(regime_series, penalties = c(1, 5, 20, 100))
#' @export
changes_path <- function(x, penalties = NULL, times = NULL,
                         cost = c("mean", "meanvar"), min_length = 2L,
                         min_duration = 0, sigma2 = NULL, var_floor = NULL,
                         penalty_range = NULL) {
  call <- sys.call()
  check_supplied(missing(x), "x", call, "the series to segment")
  setup <- changes_setup(x, times, cost, min_length, min_duration, sigma2,
                         var_floor, call)
  if (!is.null(penalties) && !is.null(penalty_range)) {
    stop_pellandro(sprintf(
      "%s: give `penalties` (a grid) or `penalty_range` (the exact path), not both.",
      call_label(call)), "value", call = call)
  }
  if (is.null(penalties)) {
    if (is.null(penalty_range)) {
      penalty_range <- default_penalty_range(setup, call)
    } else {
      penalty_range <- check_penalty_range(penalty_range, call)
    }
    progress <- progress_start(1L)
    out <- once_per_path(
      exact_path(setup, penalty_range[1L], penalty_range[2L], progress))
  } else {
    penalties <- check_penalties(penalties, call)
    progress <- progress_start(length(penalties))
    out <- once_per_path(grid_path(setup, penalties, progress))
  }
  out$fits <- path_store(setup)
  out$call <- call
  structure(out, class = "pellandro_changes_path")
}

# The default range of the exact path: from a third of the BIC penalty
# ("mean"; a half for "meanvar") to 20 times it, BIC being raised to 1 where
# it is smaller (the lower end never above BIC itself, so that the range
# always holds detect_changes()'s default penalty). At the lower end a
# series of pure noise of 2e4 observations already shows some 50 to 60
# change points, which is enough to see where the segmentations stop being
# supported; below it the number of segmentations,
# and the path's time, grow fast with n (see the section The default range).
default_penalty_range <- function(setup, call) {
  bic <- resolve_penalty("BIC", setup, call)$value
  b <- max(bic, 1)
  c(min(b / (if (setup$meanvar) 2 else 3), bic), b * 20)
}

# Evaluates the searches of a path, letting through the first warning of
# each class and message (the range warning of a series whose squared scale
# leaves the double range comes from every search alike) and muffling its
# repeats.
once_per_path <- function(expr) {
  seen <- character(0)
  withCallingHandlers(expr, warning = function(w) {
    key <- paste(class(w)[1L], conditionMessage(w))
    if (key %in% seen) invokeRestart("muffleWarning")
    seen <<- c(seen, key)
  })
}

# A path keeps each segmentation as its change points and the numbers of
# its row of `path`, and the series and settings once, under `fits`: the
# setup of the search without the scaled series (z, which is x unless the
# series is scaled) and, on a regular grid, without the boundary times.
# path_fit() makes the fit of one row from them, `path$fits` all of them.
path_store <- function(setup) {
  keep <- setdiff(names(setup), c("z", "call",
                                  if (!is.null(setup$time_layout$grid))
                                    "boundary"))
  setup[keep]
}

# The setup of the searches, back from a path's store.
path_setup <- function(path) {
  setup <- .subset2(path, "fits")
  setup$z <- times_pow2(setup$x, -setup$exponent)
  if (is.null(setup$boundary)) {
    setup$boundary <- grid_boundary(setup$time_layout$grid, setup$n)
  }
  setup$call <- .subset2(path, "call")
  setup
}

# The detect_changes() result of row i of a path: on the exact path with,
# as its penalty, the middle of its interval.
path_fit <- function(path, i, setup = path_setup(path)) {
  p <- .subset2(path, "path")
  penalty <- if (identical(.subset2(path, "type"), "exact")) {
    (p$penalty_from[i] + p$penalty_to[i]) / 2
  } else {
    p$penalty[i]
  }
  fit <- changes_fit(setup, .subset2(path, "changepoints")[[i]], penalty,
                     "manual", check = FALSE)
  fit$call <- setup$call
  fit
}

# One search of a path: the change points and the total segment cost (and
# the objective at the search's penalty) of its segmentation.
path_search <- function(setup, penalty) {
  cps <- search_changes(setup, penalty)
  sg <- changes_segments(setup, cps, penalty)
  cost <- sum(sg$segments$cost)
  if (!is.finite(cost)) {
    # Segments holding values whose squares overflow (detect_changes()
    # shows their costs as Inf): the path cannot compare such totals.
    stop_pellandro(sprintf(paste0(
      "%s: segments holding values of `x` whose squares leave the double ",
      "range have costs beyond it, which a path cannot compare; use ",
      "detect_changes() at one penalty, or cost = \"meanvar\"."),
      call_label(setup$call)), "value", call = setup$call)
  }
  list(changepoints = cps, cost = cost, objective = sg$objective)
}

# The searches of a path, as path_search() but without building a segment
# table for each: the segmentations of one path share most of their
# segments, so the cost of a segment is computed once, when a search first
# returns it, and looked up afterwards. The memo keeps, for each start, the
# end and cost of the last segment seen to begin there (a segment that
# starts where another one did is computed again). Costs, and so the totals,
# are those of segment_table(), number for number. A series whose squared
# scale leaves the double range (exponent not 0, which warns per search)
# and a total that is not finite (an error) go through path_search().
path_searcher <- function(setup) {
  if (setup$exponent != 0) {
    return(function(penalty) path_search(setup, penalty))
  }
  n <- setup$n
  memo <- new.env(parent = emptyenv())
  memo$end <- rep.int(0L, n)
  memo$cost <- numeric(n)
  function(penalty) {
    cps <- search_changes(setup, penalty)
    start <- c(1L, cps + 1L)
    end <- c(cps, n)
    new <- memo$end[start] != end
    if (any(new)) {
      s <- start[new]
      memo$cost[s] <- segment_costs(setup, s, end[new])
      memo$end[s] <- end[new]
    }
    cost <- sum(memo$cost[start])
    objective <- cost + penalty * length(cps)
    if (!is.finite(objective)) return(path_search(setup, penalty))
    list(changepoints = cps, cost = cost, objective = objective)
  }
}

# The costs of the segments from `start` to `end` (disjoint, in increasing
# order), by the arithmetic of segment_table() on those segments only: each
# segment's sums run over its own values in order, so they do not depend on
# the rest of the series.
segment_costs <- function(setup, start, end) {
  len <- end - start + 1L
  rss <- segment_sums(setup$z, start, len)$rss
  if (setup$meanvar) {
    len * (log(pmax(rss / len, setup$variance_z)) + 2 * setup$exponent * log(2))
  } else {
    rss / setup$variance_z
  }
}

check_penalties <- function(penalties, call) {
  what <- "a non-empty numeric vector of finite numbers >= 0"
  if (!is.numeric(penalties) || is.object(penalties) ||
      !is.null(dim(penalties))) {
    arg_error(call, "penalties", what, describe(penalties), "type")
  }
  if (!length(penalties)) {
    arg_error(call, "penalties", what, "of length 0", "length")
  }
  if (anyNA(penalties)) {
    arg_error(call, "penalties", what,
              first_bad(penalties, is.na(penalties), "NA"), "missing")
  }
  bad <- !is.finite(penalties) | penalties < 0
  if (any(bad)) {
    arg_error(call, "penalties", what,
              first_bad(penalties, bad, "a negative or infinite value"),
              "value")
  }
  sort(unique(as.numeric(penalties)))
}

check_penalty_range <- function(r, call) {
  what <- "two finite numbers c(lo, hi) with 0 <= lo <= hi"
  if (!is.numeric(r) || is.object(r) || !is.null(dim(r))) {
    arg_error(call, "penalty_range", what, describe(r), "type")
  }
  if (length(r) != 2L) {
    arg_error(call, "penalty_range", what, sprintf("of length %d", length(r)),
              "length")
  }
  if (anyNA(r)) {
    arg_error(call, "penalty_range", what, first_bad(r, is.na(r), "NA"),
              "missing")
  }
  if (!all(is.finite(r)) || any(r < 0) || r[1L] > r[2L]) {
    arg_error(call, "penalty_range", what, describe(r), "value")
  }
  as.numeric(r)
}

grid_path <- function(setup, penalties, progress = NULL) {
  search <- path_searcher(setup)
  found <- lapply(penalties, function(p) {
    f <- search(p)
    progress_step(progress, 1, function() sprintf(
      "penalty %s: %d change points", format(signif(p, 4)),
      length(f$changepoints)))
    f
  })
  path <- data.frame(
    penalty = penalties,
    n_changes = vapply(found, function(f) length(f$changepoints), integer(1)),
    cost = vapply(found, `[[`, numeric(1), "cost"),
    objective = vapply(found, `[[`, numeric(1), "objective")
  )
  list(path = path, changepoints = lapply(found, `[[`, "changepoints"),
       fits = NULL, type = "grid", penalty_range = NULL)
}

# The exact path on [lo, hi]. Each pending pair (a, b) holds segmentations
# optimal at penalties pa < pb with more change points in a. Their lines
# C + beta m cross at beta*; the search at beta* either finds a segmentation
# below both lines (the pair splits in two) or not, and then beta* is where
# a's interval ends and b's begins.
exact_path <- function(setup, lo, hi, progress = NULL) {
  # The number of searches is known only at the end (at most two per
  # segmentation on the path): each reports its penalty, the end one step.
  searches <- 0L
  search <- path_searcher(setup)
  run <- function(p) {
    f <- search(p)
    searches <<- searches + 1L
    progress_step(progress, 0, function() sprintf(
      "exact path: search %d, penalty %s: %d change points", searches,
      format(signif(p, 4)), length(f$changepoints)))
    f
  }
  total <- function(f) f$cost
  m <- function(f) length(f$changepoints)
  f_lo <- run(lo)
  f_hi <- if (hi > lo) run(hi) else f_lo
  ends <- numeric(0)
  left <- list()
  right <- list()
  pending <- list(list(f_lo, f_hi))
  while (length(pending)) {
    pair <- pending[[length(pending)]]
    pending[[length(pending)]] <- NULL
    a <- pair[[1L]]
    b <- pair[[2L]]
    if (m(a) <= m(b)) next  # the same segmentation (or an equal-cost twin)
    ca <- total(a)
    beta <- (total(b) - ca) / (m(a) - m(b))
    beta <- min(max(beta, lo), hi)
    if (m(a) > m(b) + 1L) {
      f <- run(beta)
      line <- ca + beta * m(a)
      below <- total(f) + beta * m(f) < line - 1e-10 * (abs(line) + 1)
      if (below && m(f) < m(a) && m(f) > m(b)) {
        pending[[length(pending) + 1L]] <- list(f, b)
        pending[[length(pending) + 1L]] <- list(a, f)
        next
      }
    }
    ends <- c(ends, beta)
    left[[length(left) + 1L]] <- a
    right[[length(right) + 1L]] <- b
  }
  progress_step(progress, 1, sprintf("exact path: %d searches", searches),
                flush = TRUE)
  o <- order(ends)
  ends <- ends[o]
  found <- c(list(f_lo), right[o])
  path <- data.frame(
    penalty_from = c(lo, ends), penalty_to = c(ends, hi),
    n_changes = vapply(found, m, integer(1)),
    cost = vapply(found, total, numeric(1))
  )
  list(path = path, changepoints = lapply(found, `[[`, "changepoints"),
       fits = NULL, type = "exact", penalty_range = c(lo, hi))
}

# One row per distinct segmentation of a path, in increasing order of
# penalty: the row numbers of `path`, the penalty range and the counts.
path_segmentations <- function(x) {
  p <- x$path
  if (identical(x$type, "exact")) {
    return(data.frame(row = seq_len(nrow(p)), penalty_from = p$penalty_from,
                      penalty_to = p$penalty_to, n_changes = p$n_changes,
                      cost = p$cost))
  }
  key <- vapply(x$changepoints, paste, character(1), collapse = ",")
  run <- cumsum(c(TRUE, key[-1L] != key[-length(key)]))
  first <- !duplicated(run)
  last <- !duplicated(run, fromLast = TRUE)
  data.frame(row = which(first), penalty_from = p$penalty[first],
             penalty_to = p$penalty[last], n_changes = p$n_changes[first],
             cost = p$cost[first])
}

#' Take one segmentation from a penalty path
#'
#' Picks one segmentation of a [changes_path()] result: by default the one
#' that [detect_changes()] returns at its default penalty, or the one with a
#' given number of change points, or the one at the elbow of the curve of
#' total cost against the number of change points.
#'
#' @section Rules:
#' * `rule = "penalty"` (the default) takes the segmentation that is
#'   optimal at `penalty` (by default `"BIC"`, the default of
#'   [detect_changes()], computed for the path's series, cost and settings).
#'   On the exact path it is the segmentation whose interval of penalties
#'   contains `penalty`, so that `select_changes(changes_path(x))` has the
#'   change points of `detect_changes(x)` (at a penalty where two
#'   segmentations are both optimal, the one with more change points); on
#'   a grid it is the segmentation at the grid's penalties on both sides of
#'   `penalty` when they agree. The result carries `penalty` as its penalty.
#'   When the path does not tell which segmentation is optimal at `penalty`
#'   (it lies outside the range of the path's penalties, or on a grid
#'   between two penalties with different segmentations), the segmentation
#'   at the penalty of the path nearest to it is returned (on a log scale),
#'   carrying that penalty, with a warning of class
#'   `pellandro_warning_penalty`.
#' * `rule = "elbow"` takes the segmentation at the elbow of the curve of
#'   total cost against the number of change points. The curve runs from no
#'   change (whose cost is added when the path's range of penalties does
#'   not reach it) to the segmentation with the most change points. The
#'   elbow is the segmentation on the path farthest below the straight line
#'   joining the curve's two ends, with both axes scaled to `[0, 1]`: past
#'   it, more change points buy little reduction in cost. When no
#'   segmentation lies below that line (a straight curve), the one with the
#'   fewest change points is returned. The elbow depends on the path's
#'   range: a wide range with many change points at its low end puts it at
#'   many change points.
#' * `n_changes`, when given, takes the segmentation with that number of
#'   change points, whatever `rule`.
#'
#' Rules other than `"penalty"` return the fit with, as its penalty, the
#' middle of its interval (exact path) or its penalty (grid).
#'
#' @param path A [changes_path()] result.
#' @param n_changes `NULL`, or the number of change points (a whole number
#'   that one of the path's segmentations has); it overrides `rule`.
#' @param rule `"penalty"` (the default: the segmentation optimal at
#'   `penalty`) or `"elbow"`; see the section Rules.
#' @param penalty The penalty per change point of `rule = "penalty"`: one of
#'   `"BIC"` (the default, as in [detect_changes()]), `"MBIC"`, `"AIC"`, or
#'   a non-negative number.
#' @return A [detect_changes()] result (class `pellandro_changes`).
#' @examples
#' path <- changes_path(regime_series)
#' # The segmentation of detect_changes(regime_series)
#' select_changes(path)$changepoints
#' select_changes(path, penalty = "MBIC")$changepoints
#' select_changes(path, rule = "elbow")$changepoints
#' select_changes(path, n_changes = 4)
#' @export
select_changes <- function(path, n_changes = NULL, rule = c("penalty", "elbow"),
                           penalty = "BIC") {
  call <- sys.call()
  check_supplied(missing(path), "path", call, "a changes_path() result")
  if (inherits(path, "pellandro_changes")) {
    stop_pellandro(sprintf(
      "%s: `path` must be a changes_path() result, not a segmentation (class pellandro_changes, from detect_changes()); make the path with changes_path() on the series.",
      call_label(call)), "type", call = call)
  }
  if (!inherits(path, "pellandro_changes_path")) {
    arg_error(call, "path", "a changes_path() result", describe(path), "type")
  }
  rule <- check_choice(rule, c("penalty", "elbow"), "rule", call)
  segs <- path_segmentations(path)
  if (!is.null(n_changes)) {
    n_changes <- check_whole(n_changes, "n_changes", call, lower = 0L)
    pick <- which(segs$n_changes == n_changes)
    if (!length(pick)) {
      have <- sort(unique(segs$n_changes))
      shown <- paste(utils::head(have, 20L), collapse = ", ")
      if (length(have) > 20L) shown <- paste0(shown, ", ...")
      stop_pellandro(sprintf(
        "%s: no segmentation on the path has %d change point%s; its segmentations have %s change points.",
        call_label(call), n_changes, if (n_changes == 1L) "" else "s", shown),
        "value", call = call)
    }
    return(path_fit(path, segs$row[pick[1L]]))
  }
  if (rule == "elbow") {
    m <- segs$n_changes
    cost <- segs$cost
    if (!any(m == 0L)) {
      m <- c(m, 0L)
      cost <- c(cost, no_change_cost(.subset2(path, "fits")))
    }
    return(path_fit(path, segs$row[elbow_row(m, cost, nrow(segs))]))
  }
  select_at_penalty(path, segs, penalty, call)
}

# The segmentation of a path that is optimal at `penalty` (rule "penalty"
# of select_changes()), or the one at the nearest penalty of the path, with
# a warning, when the path does not tell.
select_at_penalty <- function(path, segs, penalty, call) {
  setup <- path_setup(path)
  pen <- resolve_penalty(penalty, setup, call)
  beta <- pen$value
  # Row i of segs covers [from[i], to[i]]; on a grid the gaps between rows
  # are not known.
  from <- segs$penalty_from
  to <- segs$penalty_to
  # Rows are in increasing order of penalty (decreasing change points): at
  # an end shared by two rows the first has the more change points.
  inside <- which(from <= beta & beta <= to)
  if (length(inside)) {
    i <- inside[1L]
    fit <- changes_fit(setup, .subset2(path, "changepoints")[[segs$row[i]]],
                       beta, pen$name, check = FALSE)
    fit$call <- setup$call
    return(fit)
  }
  # Nearest penalty of the path on a log scale (0 counts as the lowest).
  ends <- c(from, to)
  rows <- c(seq_along(from), seq_along(to))
  gap <- abs(log(pmax(ends, 1e-300)) - log(max(beta, 1e-300)))
  k <- which.min(gap)
  i <- rows[k]
  where <- if (beta < min(from)) "below" else if (beta > max(to)) "above" else
    "between"
  range_text <- sprintf("%s to %s", format(signif(min(from), 4)),
                        format(signif(max(to), 4)))
  what <- if (pen$name == "manual") "the penalty" else
    sprintf("the %s penalty", pen$name)
  why <- if (where == "between") {
    "falls between two penalties of the grid with different segmentations"
  } else {
    sprintf("is %s the path's range of penalties (%s)", where, range_text)
  }
  warn_pellandro(sprintf(
    "%s: %s (%s) %s; returning the segmentation at the nearest penalty of the path, %s (%d change point%s). %s",
    call_label(call), what, format(signif(beta, 4)), why,
    format(signif(ends[k], 4)), segs$n_changes[i],
    if (segs$n_changes[i] == 1L) "" else "s",
    if (identical(.subset2(path, "type"), "exact"))
      "Widen `penalty_range` of changes_path() to include it." else
      "Add it to the `penalties` of changes_path(), or use the exact path."),
    "penalty", call = call)
  fit <- changes_fit(setup, .subset2(path, "changepoints")[[segs$row[i]]],
                     ends[k], "manual", check = FALSE)
  fit$call <- setup$call
  fit
}

# The total cost of the series as one segment (`fit` a segmentation or the
# settings a path keeps).
no_change_cost <- function(fit) {
  x <- fit$x
  rss <- sum((x - mean(x))^2)
  if (fit$cost == "mean") rss / fit$sigma2 else
    length(x) * log(max(rss / length(x), fit$var_floor))
}

# Row (among the first `eligible` points) of the elbow of the curve
# cost(m); see select_changes().
elbow_row <- function(m, cost, eligible = length(m)) {
  rows <- seq_len(eligible)
  fewest <- rows[which.min(m[rows])]
  if (length(m) < 3L || max(m) == min(m)) return(fewest)
  mx <- (m - min(m)) / (max(m) - min(m))
  cr <- diff(range(cost))
  cy <- if (cr > 0) (cost - min(cost)) / cr else rep(0, length(m))
  # Scaled cost falls from (0, 1) to (1, 0); the chord is y = 1 - x.
  below <- ((1 - mx) - cy)[rows]
  if (!(max(below) > 1e-12)) return(fewest)
  rows[which.max(below)]
}
