# Helpers shared by the plot methods of every job (R/<stem>_plot.R): the
# series' name and time unit for the labels, panel margins, titles and
# legends above the data.

# The series' name as the user wrote it in the fit's call (the first of the
# arguments `arg` given by name, or else the first argument in place), or
# `fallback` when the call names no short expression (a fit made through
# do.call(), lapply() or the like).
plot_series_name <- function(call, fallback, arg = "x") {
  if (!is.call(call) || length(call) < 2L) return(fallback)
  args <- as.list(call)[-1L]
  nms <- names(args)
  if (is.null(nms)) nms <- rep("", length(args))
  named <- match(arg, nms)
  named <- named[!is.na(named)]
  expr <- if (length(named)) args[[named[1L]]] else
    if (any(nms == "")) args[[which(nms == "")[1L]]] else NULL
  if (!is.symbol(expr) && !is.call(expr)) return(fallback)
  text <- deparse(expr, width.cutoff = 500L)
  if (length(text) != 1L || nchar(text) > 40L) return(fallback)
  text
}

# The label of a time axis: the kind of time (date, year, a difftime's
# unit), or "index" when the times are just the position of each
# observation (counted from 0 or from 1).
plot_time_label <- function(t) {
  if (inherits(t, "Date")) return("date")
  if (inherits(t, "POSIXt")) return("time")
  if (inherits(t, "difftime")) return(paste0("time (", units(t), ")"))
  if (inherits(t, c("yearmon", "yearqtr"))) return("year")
  if (is.numeric(t) && length(t) && !inherits(t, "ts") &&
      (isTRUE(all(t == seq_along(t))) || isTRUE(all(t == seq_along(t) - 1))))
    return("index")
  "time"
}

# Graphical parameters for one panel: horizontal tick labels on the y axis
# (so that none is dropped for want of room), a left margin wide enough
# for the widest of them plus the axis label, and a top margin that holds
# the title and, under it, the legend (see legend_above()). Returns the
# line of the y axis label, to be drawn by title(ylab = , line = ).
panel_par <- function(ylim, top = 3.6, bottom = 3.4) {
  width <- max(nchar(format(pretty(ylim), trim = TRUE)), 1L)
  ylab_line <- 1.1 + 0.5 * width
  graphics::par(las = 1, mgp = c(2.1, 0.6, 0), tcl = -0.35,
                mar = c(bottom, ylab_line + 1.3, top, 1.6))
  ylab_line
}

# The title above the legend's rows, and the y axis label clear of the
# tick labels.
panel_titles <- function(main, ylab, ylab_line) {
  graphics::title(main = main, line = 2.1)
  graphics::title(ylab = ylab, line = ylab_line)
}

# A legend in the top margin, between the title and the plot region: one
# row when it fits the width of the plot, two rows otherwise, in smaller
# text if need be (on a linear horizontal axis).
legend_above <- function(legend, ..., cex = 0.8) {
  usr <- graphics::par("usr")
  args <- list(x = mean(usr[1:2]), y = usr[4], legend = legend,
               xjust = 0.5, yjust = 0, bty = "n", cex = cex, xpd = NA,
               x.intersp = 0.6, seg.len = 1.6, ...)
  # Each entry as wide as its own text and a gap, rather than all as wide
  # as the longest.
  args$text.width <- graphics::strwidth(legend, cex = cex) +
    graphics::strwidth("mm", cex = cex)
  one_row <- do.call(graphics::legend, c(args, horiz = TRUE, plot = FALSE))
  if (one_row$rect$w <= diff(usr[1:2])) {
    do.call(graphics::legend, c(args, horiz = TRUE))
  } else {
    args$text.width <- NULL
    args$ncol <- ceiling(length(legend) / 2)
    # Smaller text, down to 0.6, where two rows are still too wide.
    two_rows <- do.call(graphics::legend, c(args, plot = FALSE))
    args$cex <- max(0.6, min(cex, cex * diff(usr[1:2]) / two_rows$rect$w))
    do.call(graphics::legend, args)
  }
}
