# The package's main job on the bundled example: decode the regimes of
# regime_series with a three-state Gaussian hidden-Markov model.
library(Pellandro)

x <- regime_series
means <- c(-1, 0, 3)
sds <- c(0.5, 1, 1)
log_emission <- vapply(1:3, function(k) dnorm(x, means[k], sds[k], log = TRUE),
                       numeric(length(x)))
stay <- 0.98
transition <- matrix((1 - stay) / 2, 3, 3)
diag(transition) <- stay
path <- Pellandro:::viterbi_call(log_emission, log(transition), log(rep(1 / 3, 3)))

runs <- rle(path)
ends <- cumsum(runs$lengths)
cat("Viterbi decoding of regime_series (n = ", length(x), ")\n", sep = "")
print(data.frame(state = runs$values, mean = means[runs$values],
                 start = ends - runs$lengths + 1L, end = ends,
                 n = runs$lengths))

# ---------------------------------------------------------------------------
# Interval model: fit the bundled interval series, print the summary and
# write the diagnostic plot.
# ---------------------------------------------------------------------------
local({
  fit <- fit_intervals(interval_series)
  cat("\n")
  print(summary(fit))
  png_file <- "interval-fit.png"
  grDevices::png(png_file, width = 900, height = 900, res = 110)
  plot(fit)
  grDevices::dev.off()
  cat("\nDiagnostic plot written to ", png_file, "\n", sep = "")
})
