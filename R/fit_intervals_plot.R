# plot() of an interval model fit.

#' Diagnostic plots of an interval model fit
#'
#' Up to three panels against one time axis (the cumulative sum of the intervals):
#' the series with the intervals implied by the filtered state; the two
#' filtered components, the fast one (the one with the larger fitted decay
#' rate: `X_p`, unless fixed values leave `kappa_p` the smaller) above the
#' slow one, each in a panel of its own with its band of two standard
#' deviations and titled by its name (with equal rates, `X_p` on top and
#' neither called fast); and the standardised innovations, with the
#' intervals whose noise the gate at least doubled marked in orange and
#' those the gate left out of the likelihood marked by crosses. The series'
#' name as written in the call of [fit_intervals()] labels panel 1, and the
#' legends sit above the panels, clear of the data.
#'
#' @param x A fit from [fit_intervals()].
#' @param which Panels to draw, a subset of `1:3`.
#' @param ... Further graphical parameters passed to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' fit <- fit_intervals(interval_series)
#' plot(fit)
#' @importFrom graphics plot
#' @export
plot.pellandro_interval_fit <- function(x, which = 1:3, ...) {
  check_which(which, 3L, sys.call())
  which <- sort(unique(which))
  s <- x$diagnostics
  name <- plot_series_name(x$call, NULL, c("x", "rr"))
  # Every panel shares the time axis, so only the lowest names it; panel 2
  # is two stacked panels, the fast component above the slow one, each
  # with its own band.
  rows <- unlist(lapply(which, function(w) if (w == 2) c(2, 2.5) else w))
  heights <- c(1, 0.9, 0.75, 1)[match(rows, c(1, 2, 2.5, 3))]
  heights[length(heights)] <- heights[length(heights)] + 0.2
  old <- graphics::par(c("las", "mgp", "tcl", "mar", "mfrow"))
  on.exit(graphics::par(old), add = TRUE)
  graphics::layout(matrix(seq_along(rows)), heights = heights)
  xlab <- function(r) {
    if (r == rows[length(rows)]) "time (sum of the intervals)" else ""
  }
  bottom <- function(r) if (r == rows[length(rows)]) 3.4 else 2
  if (1 %in% which) {
    ylab_line <- panel_par(range(s$rr, s$implied_rr, finite = TRUE),
                           bottom = bottom(1))
    graphics::plot(s$time, s$rr, pch = 20, cex = 0.4, col = "grey40",
                   xlab = xlab(1), ylab = "", main = "", yaxt = "n", ...)
    few_ticks()
    panel_titles(if (is.null(name)) "Intervals" else paste("Intervals of", name),
                 "interval", ylab_line)
    graphics::lines(s$time, s$implied_rr, col = "#0072B2")
    legend_above(c("observed interval", "implied by the filtered state"),
                 col = c("grey40", "#0072B2"), pch = c(20, NA),
                 lty = c(NA, 1))
  }
  if (2 %in% which) {
    band_col <- "#C6DBEF"
    component <- function(m, v, r, top) {
      half <- 2 * sqrt(pmax(v, 0))
      ylab_line <- panel_par(range(m - half, m + half, finite = TRUE),
                             top = top, bottom = bottom(r))
      graphics::plot(range(s$time), range(m - half, m + half, finite = TRUE),
                     type = "n", xlab = xlab(r), ylab = "", main = "",
                     yaxt = "n", ...)
      few_ticks()
      graphics::polygon(c(s$time, rev(s$time)), c(m - half, rev(m + half)),
                        col = band_col, border = NA)
      graphics::abline(h = 0, col = "grey60", lty = 3)
      graphics::lines(s$time, m, col = "#0072B2")
      ylab_line
    }
    labels <- component_labels(x$coefficients, x$free)
    ylab_line <- component(s[[labels$top]], s[[paste0(labels$top, "_var")]],
                           2, 3.6)
    panel_titles("Filtered components", "component", ylab_line)
    graphics::mtext(labels$text[[1L]], side = 3, adj = 0, line = 0.15,
                    cex = 0.8 * graphics::par("cex"))
    legend_above(c("filtered state", "+- 2 sd"), col = c("#0072B2", band_col),
                 lty = c(1, NA), pch = c(NA, 15), pt.cex = 1.8)
    ylab_line <- component(s[[labels$bottom]],
                           s[[paste0(labels$bottom, "_var")]], 2.5, 1.2)
    graphics::title(ylab = "component", line = ylab_line)
    graphics::mtext(labels$text[[2L]], side = 3, adj = 0, line = 0.15,
                    cex = 0.8 * graphics::par("cex"))
  }
  if (3 %in% which) {
    gated <- s$gate_multiplier >= 2
    ylab_line <- panel_par(range(s$std_innov, finite = TRUE),
                           bottom = bottom(3))
    graphics::plot(s$time, s$std_innov, pch = 20, cex = 0.4, col = "grey30",
                   xlab = xlab(3), ylab = "", main = "", yaxt = "n", ...)
    few_ticks()
    panel_titles("Standardised innovations", "innovation / sd", ylab_line)
    graphics::abline(h = c(-2, 0, 2), lty = c(3, 1, 3), col = "grey60")
    graphics::points(s$time[gated], s$std_innov[gated], pch = 20, cex = 0.7,
                     col = "#E69F00")
    graphics::points(s$time[!s$used], s$std_innov[!s$used], pch = 4,
                     col = "#CC0000")
    legend_above(c("innovation", "noise inflated by the gate (x2 or more)",
                   "left out by the gate", "+-2"),
                 pch = c(20, 20, 4, NA), lty = c(NA, NA, NA, 3),
                 col = c("grey30", "#E69F00", "#CC0000", "grey60"))
  }
  invisible(x)
}

# The components of panel 2, the fast one on top, and their titles, from
# the fitted decay rates (see component_roles()): X_p is called fast only
# when it is the faster one; with equal rates neither is.
component_labels <- function(p, free) {
  fast <- component_roles(p, free)$fast
  if (is.na(fast)) {
    return(list(top = "X_p", bottom = "X_s", text = c(
      "X_p (same decay rate as X_s)", "X_s (same decay rate as X_p)")))
  }
  slow <- setdiff(c("X_p", "X_s"), fast)
  list(top = fast, bottom = slow,
       text = c(sprintf("fast component (%s)", fast),
                sprintf("slow component (%s)", slow)))
}

# A y axis with few ticks, for the short panels of a stack.
few_ticks <- function() {
  usr <- graphics::par("usr")[3:4]
  at <- pretty(usr, n = 3)
  graphics::axis(2, at = at[at >= usr[1] & at <= usr[2]])
}
