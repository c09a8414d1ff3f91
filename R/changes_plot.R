# plot() of a segmentation.

#' Plot a segmentation
#'
#' Draws the series against its time (the `times` of the fit, or the time
#' of a `ts`), the segment means as thick horizontal lines and the change
#' points as dashed vertical lines. Under `cost = "meanvar"`, where the
#' segments differ in variance too, a band of plus and minus one standard
#' deviation is shaded around each segment's mean, so that changes of
#' variance show as changes of the band's height.
#'
#' @param x A [detect_changes()] result.
#' @param y Unused.
#' @param main,xlab,ylab Title and axis labels.
#' @param band For `"meanvar"` fits, whether to shade the +-1 sd band of
#'   each segment (default `TRUE`); ignored for `"mean"`.
#' @param ... Further graphical parameters for [plot()].
#' @return `x`, invisibly.
#' @examples
#' plot(detect_changes(Nile))
#' plot(detect_changes(regime_series, cost = "meanvar", min_length = 10))
#' @export
plot.pellandro_changes <- function(x, y, main = "Change points", xlab = "time",
                                   ylab = "value", band = TRUE, ...) {
  seg <- x$segments
  show_band <- isTRUE(band) && identical(x$cost, "meanvar")
  sd <- sqrt(pmax(seg$variance, 0))
  ylim <- range(x$x, if (show_band) c(seg$mean - sd, seg$mean + sd),
                finite = TRUE)
  mean_col <- "#D55E00"
  tt <- plot_time(x$time)
  seg_start <- as.numeric(plot_time(seg$start_time))
  seg_end <- as.numeric(plot_time(seg$end_time))
  graphics::plot(tt, x$x, type = "l", col = "grey55", main = main,
                 xlab = xlab, ylab = ylab, ylim = ylim, ...)
  if (show_band) {
    graphics::rect(seg_start, seg$mean - sd, seg_end, seg$mean + sd,
                   col = grDevices::adjustcolor("#0072B2", 0.25), border = NA)
  }
  cp_time <- plot_time(x$change_times)
  if (length(cp_time)) graphics::abline(v = as.numeric(cp_time), lty = 2)
  graphics::segments(seg_start, seg$mean, seg_end, seg$mean, lwd = 3,
                     col = mean_col)
  leg <- c("series", "segment mean", if (show_band) "mean +- 1 sd",
           "change point")
  graphics::legend("topright", leg,
                   lty = c(1, 1, if (show_band) NA, 2),
                   lwd = c(1, 3, if (show_band) NA, 1),
                   pch = c(NA, NA, if (show_band) 15, NA),
                   pt.cex = 2,
                   col = c("grey55", mean_col,
                           if (show_band) grDevices::adjustcolor("#0072B2", 0.25),
                           "black"), bg = "white", cex = 0.8)
  invisible(x)
}
