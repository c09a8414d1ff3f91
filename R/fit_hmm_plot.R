# plot() of a hidden-Markov fit.

#' Plot a Gaussian hidden-Markov fit
#'
#' Panel 1 shows the series with each observation coloured and shaped by
#' its decoded (Viterbi) state and the state means as horizontal lines;
#' panel 2 shows the posterior state probabilities stacked, so that at each
#' time the colours fill the height in proportion to the states'
#' probabilities. The colours are the Okabe-Ito palette, which stays
#' distinguishable under the common forms of colour blindness, and each
#' state also has its own point shape, so the plot reads in grey too. The
#' horizontal axis is the series' own time for a `ts`, the observation
#' index otherwise.
#'
#' @param x A [fit_hmm()] result.
#' @param y Unused.
#' @param which Panels to draw, a subset of `1:2` (both by default, one
#'   above the other).
#' @param main,xlab,ylab Title of panel 1 and axis labels.
#' @param col Colours of the states, recycled; default the Okabe-Ito
#'   palette.
#' @param ... Further graphical parameters for panel 1.
#' @return `x`, invisibly.
#' @examples
#' fit <- fit_hmm(regime_series, n_states = 3, seed = 1)
#' plot(fit)
#' plot(fit, which = 2)
#' @export
#' @importFrom graphics plot
plot.pellandro_hmm <- function(x, y, which = 1:2,
                               main = "Gaussian hidden-Markov model",
                               xlab = "time", ylab = "value", col = NULL,
                               ...) {
  check_which(which, 2L, sys.call(),
              "a subset of 1:2 (1: series by state, 2: posterior probabilities)")
  which <- sort(unique(which))
  k <- length(x$mean)
  t <- plot_time(if (is.null(x$time)) seq_along(x$x) else x$time)
  if (length(which) > 1L) {
    old <- graphics::par(mfrow = c(length(which), 1L), mar = c(4, 4, 2, 1))
    on.exit(graphics::par(old))
  }
  col <- rep_len(if (is.null(col)) state_palette(k) else col, k)
  pch <- rep_len(c(16, 17, 15, 18, 1, 2, 0, 5), k)
  labels <- paste0(names(x$mean), " (mean ", signif(x$mean, 3), ", sd ",
                   signif(x$sd, 3), ")")
  if (1L %in% which) {
    graphics::plot(t, x$x, pch = pch[x$states], col = col[x$states],
                   cex = 0.6, main = main, xlab = xlab, ylab = ylab, ...)
    graphics::abline(h = x$mean, col = col, lwd = 2)
    graphics::legend("topright", labels, pch = pch, lty = 1, lwd = 2,
                     col = col, bg = "white", cex = 0.8)
  }
  if (2L %in% which) {
    cum <- cbind(0, t(apply(x$posterior, 1L, cumsum)))
    if (k == 1L) cum <- cbind(0, x$posterior)
    # A strip above 1 holds the legend, clear of the probabilities.
    graphics::plot(range(t), c(0, 1.16), type = "n", xlab = xlab,
                   ylab = "posterior probability", yaxs = "i", yaxt = "n",
                   main = "Posterior state probabilities (stacked)")
    graphics::axis(2, at = seq(0, 1, 0.2))
    for (j in seq_len(k)) {
      graphics::polygon(c(t, rev(t)), c(cum[, j + 1L], rev(cum[, j])),
                        col = grDevices::adjustcolor(col[j], 0.75),
                        border = NA)
    }
    graphics::legend("top", names(x$mean), horiz = TRUE, bty = "n",
                     fill = grDevices::adjustcolor(col, 0.75), border = NA,
                     cex = 0.8)
  }
  invisible(x)
}

# Okabe-Ito colours without the black, then recycled.
state_palette <- function(k) {
  base <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00",
            "#56B4E9", "#F0E442", "#000000")
  rep_len(base, k)
}
