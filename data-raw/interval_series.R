# Builds data/interval_series.rda. Run from the repository root with the
# package installed: R_LIBS=.lib Rscript data-raw/interval_series.R
library(Pellandro)
interval_series <- simulate_intervals(
  1000,
  params = c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02),
  nu0 = 1, sig2 = 0.04, seed = 20240601
)
interval_series <- round(interval_series, 6)
save(interval_series, file = "data/interval_series.rda", compress = "xz",
     version = 2)
