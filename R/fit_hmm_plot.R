# plot() of a hidden-Markov fit.

#' Plot a hidden-Markov fit
#'
#' Panel 1 shows the series with each observation coloured and shaped by
#' its decoded (Viterbi) state and the state means as horizontal lines;
#' panel 2 shows the posterior state probabilities stacked, so that at each
#' time the colours fill the height in proportion to the states'
#' probabilities. The colours are the Okabe-Ito palette, which stays
#' distinguishable under the common forms of colour blindness, and each
#' state also has its own point shape, so the plot reads in grey too. The
#' horizontal axis is the series' own time for a `ts`, the observation
#' index otherwise. The legends sit above the panels, clear of the data.
#'
#' @param x A [fit_hmm()] result.
#' @param y Unused.
#' @param which Panels to draw, a subset of `1:2` (both by default, one
#'   above the other). For a fit of several series, a subset of
#'   `1:(d + 1)`: one panel per series (as panel 1, each with its own
#'   axis), then the posterior probabilities; all by default.
#' @param main,xlab,ylab Title of panel 1 and axis labels; by default
#'   they name the series as it was passed to [fit_hmm()] and say what its
#'   times are (`"index"` for a series without times).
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
plot.pellandro_hmm <- function(x, y, which = 1:2, main = NULL, xlab = NULL,
                               ylab = NULL, col = NULL, ...) {
  if (hmm_is_multi_fit(x)) {
    d <- ncol(x$mean)
    if (missing(which)) which <- seq_len(d + 1L)
    check_which(which, d + 1L, sys.call(), sprintf(
      "a subset of 1:%d (1 to %d: each series by state, %d: posterior probabilities)",
      d + 1L, d, d + 1L))
    return(plot_hmm_multi(x, which, main, xlab, col, ...))
  }
  check_which(which, 2L, sys.call(),
              "a subset of 1:2 (1: series by state, 2: posterior probabilities)")
  which <- sort(unique(which))
  name <- plot_series_name(x$call, NULL)
  if (is.null(main)) {
    main <- if (is.null(name)) {
      paste(hmm_family_label(x), "hidden-Markov model")
    } else
      paste("Hidden-Markov states of", name)
  }
  if (is.null(xlab)) {
    xlab <- if (is.null(x$time)) "index" else plot_time_label(x$time)
  }
  if (is.null(ylab)) ylab <- if (is.null(name)) "value" else name
  k <- length(x$mean)
  t <- plot_time(if (is.null(x$time)) seq_along(x$x) else x$time)
  old <- graphics::par(c("las", "mgp", "tcl", "mar"))
  if (length(which) > 1L) old <- c(old, graphics::par(mfrow = c(length(which), 1L)))
  on.exit(graphics::par(old), add = TRUE)
  col <- rep_len(if (is.null(col)) state_palette(k) else col, k)
  pch <- rep_len(c(16, 17, 15, 18, 1, 2, 0, 5), k)
  labels <- paste0(names(x$mean), " (mean ", signif(x$mean, 3), ", sd ",
                   signif(x$sd, 3), ")")
  if (1L %in% which) {
    ylab_line <- panel_par(range(x$x, finite = TRUE))
    graphics::plot(t, x$x, pch = pch[x$states], col = col[x$states],
                   cex = 0.6, main = "", xlab = xlab, ylab = "", ...)
    panel_titles(main, ylab, ylab_line)
    graphics::abline(h = x$mean, col = col, lwd = 2)
    legend_above(labels, pch = pch, lty = 1, lwd = 2, col = col)
  }
  if (2L %in% which) {
    cum <- cbind(0, t(apply(x$posterior, 1L, cumsum)))
    if (k == 1L) cum <- cbind(0, x$posterior)
    # Opaque tints of the state colours: the stacked areas never overlap,
    # and the tints keep the boundaries between states easy to see.
    fill <- vapply(col, function(cl) {
      grDevices::colorRampPalette(c(cl, "white"))(5L)[2L]
    }, character(1L), USE.NAMES = FALSE)
    ylab_line <- panel_par(c(0, 1))
    graphics::plot(range(t), c(0, 1), type = "n", xlab = xlab, ylab = "",
                   yaxs = "i", main = "")
    panel_titles("Posterior state probabilities (stacked)",
                 "posterior probability", ylab_line)
    for (j in seq_len(k)) {
      graphics::polygon(c(t, rev(t)), c(cum[, j + 1L], rev(cum[, j])),
                        col = fill[j], border = NA)
    }
    graphics::box()
    legend_above(names(x$mean), fill = fill, border = NA)
  }
  invisible(x)
}

# Several series: one panel per series (as panel 1 of one series), then the
# posterior probabilities; `which` picks among them.
plot_hmm_multi <- function(x, which, main, xlab, col, ...) {
  d <- ncol(x$mean)
  which <- sort(unique(which))
  old <- graphics::par("mfrow")
  on.exit(graphics::par(mfrow = old), add = TRUE)
  if (length(which) > 1L) graphics::par(mfrow = c(length(which), 1L))
  cols <- colnames(x$mean)
  for (w in which) {
    i <- min(w, d)
    one <- x
    one$x <- x$x[, i]
    one$mean <- x$mean[, i]
    one$sd <- x$sd[, i]
    one$call <- NULL
    if (w <= d) {
      plot.pellandro_hmm(one, which = 1L,
                         main = if (is.null(main)) cols[i] else main,
                         xlab = xlab, ylab = cols[i], col = col, ...)
    } else {
      plot.pellandro_hmm(one, which = 2L, xlab = xlab, col = col)
    }
  }
  invisible(x)
}

# Okabe-Ito colours without the black, then recycled.
state_palette <- function(k) {
  base <- c("#0072B2", "#D55E00", "#009E73", "#CC79A7", "#E69F00",
            "#56B4E9", "#F0E442", "#000000")
  rep_len(base, k)
}
