# plot() of a penalty path.

#' @export
plot.pellandro_changes_path <- function(x, y, main = NULL,
                                        xlab = "penalty per change point",
                                        ylab = "number of change points", ...) {
  if (is.null(main)) {
    name <- plot_series_name(x$call, NULL)
    main <- if (is.null(name)) "Change points against penalty" else
      paste("Change points in", name, "against penalty")
  }
  p <- x$path
  old <- graphics::par(c("las", "mgp", "tcl", "mar"))
  on.exit(graphics::par(old), add = TRUE)
  ylab_line <- panel_par(range(p$n_changes), top = 2.6)
  if (identical(x$type, "exact")) {
    log_x <- if (all(p$penalty_from > 0)) "x" else ""
    graphics::plot(range(p$penalty_from, p$penalty_to), range(p$n_changes),
                   type = "n", log = log_x, main = main, xlab = xlab,
                   ylab = "", ...)
    graphics::segments(p$penalty_from, p$n_changes, p$penalty_to,
                       p$n_changes, lwd = 2)
    graphics::points(p$penalty_to, p$n_changes, pch = 20, cex = 0.7)
  } else {
    log_x <- if (all(p$penalty > 0)) "x" else ""
    graphics::plot(p$penalty, p$n_changes, type = "s", log = log_x,
                   main = main, xlab = xlab, ylab = "", ...)
    graphics::points(p$penalty, p$n_changes, pch = 20, cex = 0.7)
  }
  graphics::title(ylab = ylab, line = ylab_line)
  invisible(x)
}
