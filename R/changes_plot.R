# plot() of a segmentation.

#' Plot a segmentation
#'
#' Draws the series against its time (the `times` of the fit, or the time
#' of a `ts`), the segment means as thick horizontal lines and the change
#' points as dashed vertical lines. Under `cost = "meanvar"`, where the
#' segments differ in variance too, a band of plus and minus one standard
#' deviation is shaded behind each segment, so that changes of variance
#' show as changes of the band's height. The series' name as written in
#' the call labels the vertical axis, and the legend sits above the plot,
#' clear of the data.
#'
#' @param x A [detect_changes()] result.
#' @param y Unused.
#' @param main,xlab,ylab Title and axis labels; by default the title and
#'   the vertical axis name the series as it was passed to
#'   [detect_changes()], and the horizontal axis says what the times are
#'   (`"date"`, `"year"`, `"index"` for a series without times).
#' @param band For `"meanvar"` fits, whether to shade the +-1 sd band of
#'   each segment (default `TRUE`); ignored for `"mean"`.
#' @param ... Further graphical parameters for [plot()].
#' @return `x`, invisibly.
#' @examples
#' plot(detect_changes(Nile))
#' plot(detect_changes(regime_series, cost = "meanvar", min_length = 10))
#' @export
plot.pellandro_changes <- function(x, y, main = NULL, xlab = NULL,
                                   ylab = NULL, band = TRUE, ...) {
  name <- plot_series_name(x$call, NULL)
  if (is.null(main)) {
    main <- if (is.null(name)) "Change points" else
      paste("Change points in", name)
  }
  if (is.null(xlab)) xlab <- plot_time_label(x$time)
  if (is.null(ylab)) ylab <- if (is.null(name)) "value" else name
  seg <- x$segments
  show_band <- isTRUE(band) && identical(x$cost, "meanvar")
  sd <- sqrt(pmax(seg$variance, 0))
  ylim <- range(x$x, if (show_band) c(seg$mean - sd, seg$mean + sd),
                finite = TRUE)
  mean_col <- "#D55E00"
  band_col <- "#C6DBEF"
  tt <- plot_time(x$time)
  seg_start <- as.numeric(plot_time(seg$start_time))
  seg_end <- as.numeric(plot_time(seg$end_time))
  old <- graphics::par(c("las", "mgp", "tcl", "mar"))
  on.exit(graphics::par(old), add = TRUE)
  ylab_line <- panel_par(ylim)
  graphics::plot(tt, x$x, type = "n", main = "", xlab = xlab, ylab = "",
                 ylim = ylim, ...)
  panel_titles(main, ylab, ylab_line)
  if (show_band) {
    graphics::rect(seg_start, seg$mean - sd, seg_end, seg$mean + sd,
                   col = band_col, border = NA)
  }
  graphics::lines(tt, x$x, col = "grey45")
  cp_time <- plot_time(x$change_times)
  # Many change points in grey, so that they do not hide the series.
  cp_col <- if (length(cp_time) > 20L) "grey65" else "black"
  if (length(cp_time)) {
    graphics::abline(v = as.numeric(cp_time), lty = 2, col = cp_col)
  }
  graphics::segments(seg_start, seg$mean, seg_end, seg$mean, lwd = 3,
                     col = mean_col)
  leg <- c("series", "segment mean", if (show_band) "mean +- 1 sd",
           "change point")
  legend_above(leg,
               lty = c(1, 1, if (show_band) NA, 2),
               lwd = c(1, 3, if (show_band) NA, 1),
               pch = c(NA, NA, if (show_band) 15, NA),
               pt.cex = 1.8,
               col = c("grey45", mean_col, if (show_band) band_col, cp_col))
  invisible(x)
}
