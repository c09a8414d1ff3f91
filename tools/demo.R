# The package's main jobs on real and bundled series:
# - find the change in the annual flow of the Nile (base R's Nile) and in
#   the bundled regime_series by an exact penalised change-point search, and
#   fit a three-state Gaussian hidden-Markov model to regime_series;
# - fit the interval state-space model to interval_series.
# Results are printed; the plots go to PNG files in the folder given as the
# first argument (default demo-output/).
library(Pellandro)

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1L]] else "demo-output"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# ---------------------------------------------------------------------------
# Regimes
# ---------------------------------------------------------------------------
nile <- detect_changes(Nile)
print(nile)
cat("  first year of the new regime: ", nile$segments$start_time[2L], "\n\n",
    sep = "")

changes <- detect_changes(regime_series)
print(changes)

cat("\n")
hmm <- fit_hmm(regime_series, n_states = 3, seed = 1)
print(hmm)

regimes_png <- file.path(out_dir, "regimes.png")
grDevices::png(regimes_png, width = 800, height = 1200, res = 110)
op <- graphics::par(mfrow = c(4L, 1L), mar = c(4, 4, 2, 1))
plot(nile, main = "detect_changes(Nile)")
plot(changes, main = "detect_changes(regime_series)")
plot(hmm, which = 1, main = "fit_hmm(regime_series, n_states = 3)")
plot(hmm, which = 2)
graphics::par(op)
invisible(grDevices::dev.off())

# ---------------------------------------------------------------------------
# Interval model
# ---------------------------------------------------------------------------
fit <- fit_intervals(interval_series)
cat("\n")
print(summary(fit))
intervals_png <- file.path(out_dir, "interval-fit.png")
grDevices::png(intervals_png, width = 900, height = 900, res = 110)
plot(fit)
invisible(grDevices::dev.off())

cat("\nPlots written to ", regimes_png, " and ", intervals_png, "\n", sep = "")

# How to reach the package from R afterwards: it sits in .lib/ inside the
# repository, which is not on R's library path.
cat("\nPellandro is installed in .lib/ inside this repository, which R does not\n",
    "search by itself. To use it from R:\n",
    "  R_LIBS=.lib R                                   # from the repository root\n",
    "  library(Pellandro, lib.loc = \".lib\")            # in an R session started there\n",
    "To install it, with its vignette, into your own R library instead:\n",
    "  make install-user\n", sep = "")
