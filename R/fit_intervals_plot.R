# plot() of an interval model fit.

#' Diagnostic plots of an interval model fit
#'
#' Up to three panels against time (the cumulative sum of the intervals):
#' the series with the intervals implied by the filtered state; the two
#' filtered components with bands of two standard deviations; and the
#' standardised innovations, with the intervals whose noise the gate at
#' least doubled marked in orange and those left out of the likelihood
#' marked by crosses.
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
  s <- x$diagnostics
  old <- graphics::par(mfrow = c(length(which), 1L),
                       mar = c(4, 4, 1.5, 1))
  on.exit(graphics::par(old), add = TRUE)
  if (1 %in% which) {
    graphics::plot(s$time, s$rr, pch = 20, cex = 0.4, col = "grey40",
                   xlab = "time", ylab = "interval",
                   main = "Intervals and implied intervals", ...)
    graphics::lines(s$time, s$implied_rr, col = "steelblue")
    graphics::legend("topright", c("observed", "implied"), bty = "n",
                     col = c("grey40", "steelblue"), pch = c(20, NA),
                     lty = c(NA, 1), cex = 0.8)
  }
  if (2 %in% which) {
    band <- function(m, v) cbind(m - 2 * sqrt(pmax(v, 0)),
                                 m + 2 * sqrt(pmax(v, 0)))
    bp <- band(s$X_p, s$X_p_var)
    bs <- band(s$X_s, s$X_s_var)
    graphics::plot(range(s$time), range(bp, bs, finite = TRUE), type = "n",
                   xlab = "time", ylab = "component",
                   main = "Filtered components", ...)
    graphics::polygon(c(s$time, rev(s$time)), c(bs[, 1], rev(bs[, 2])),
                      col = grDevices::adjustcolor("darkgreen", 0.2),
                      border = NA)
    graphics::polygon(c(s$time, rev(s$time)), c(bp[, 1], rev(bp[, 2])),
                      col = grDevices::adjustcolor("firebrick", 0.2),
                      border = NA)
    graphics::lines(s$time, s$X_s, col = "darkgreen")
    graphics::lines(s$time, s$X_p, col = "firebrick")
    graphics::legend("topright", c("X_s (slow) +- 2 sd", "X_p (fast) +- 2 sd"),
                     bty = "n",
                     col = c("darkgreen", "firebrick"), lwd = 1, cex = 0.8)
  }
  if (3 %in% which) {
    gated <- s$gate_multiplier >= 2
    graphics::plot(s$time, s$std_innov, pch = 20, cex = 0.4, col = "grey30",
                   xlab = "time", ylab = "standardised innovation",
                   main = "Standardised innovations", ...)
    graphics::abline(h = c(-2, 0, 2), lty = c(3, 1, 3), col = "grey60")
    graphics::points(s$time[gated], s$std_innov[gated], pch = 20, cex = 0.7,
                     col = "darkorange")
    graphics::points(s$time[!s$used], s$std_innov[!s$used], pch = 4,
                     col = "red")
    graphics::legend("topright", bg = "white", cex = 0.8,
                     c("innovation", "noise inflated by the gate (x2 or more)",
                       "left out of the likelihood (gate cut)", "+-2"),
                     pch = c(20, 20, 4, NA), lty = c(NA, NA, NA, 3),
                     col = c("grey30", "darkorange", "red", "grey60"))
  }
  invisible(x)
}
