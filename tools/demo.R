# The package's main job on the bundled example: split regime_series into
# regimes by an exact penalised change-point search, fit a three-state
# Gaussian hidden-Markov model to it, print both and draw them to a PNG file
# (the path is the first argument, default demo-regimes.png).
library(Pellandro)

args <- commandArgs(trailingOnly = TRUE)
png_file <- if (length(args)) args[[1L]] else "demo-regimes.png"

changes <- detect_changes(regime_series)
print(changes)

cat("\n")
set.seed(1)
hmm <- fit_hmm(regime_series, k = 3)
print(hmm)

grDevices::png(png_file, width = 800, height = 900, res = 110)
op <- graphics::par(mfrow = c(3L, 1L), mar = c(4, 4, 2, 1))
plot(changes, main = "detect_changes(regime_series)")
plot(hmm, which = 1, main = "fit_hmm(regime_series, k = 3)")
plot(hmm, which = 2)
graphics::par(op)
invisible(grDevices::dev.off())
cat("\nPlot written to ", png_file, "\n", sep = "")
