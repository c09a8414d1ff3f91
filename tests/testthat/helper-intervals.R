# Settings of the interval model under which the fitted model is a close
# approximation of the simulated first-passage process (the rate changes
# little within one interval and stays well above zero).
interval_settings <- list(
  slow = list(params = c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1,
                         noise_rate = 0.02), nu0 = 1, sig2 = 0.04),
  slower = list(params = c(kappa_p = 0.2, kappa_s = 0.02, var_ratio = 0.5,
                           noise_rate = 0.05), nu0 = 1, sig2 = 0.01),
  fast_time = list(params = c(kappa_p = 2, kappa_s = 0.2, var_ratio = 2,
                              noise_rate = 0.01), nu0 = 4, sig2 = 0.3)
)

simulate_setting <- function(setting, n, seed) {
  simulate_intervals(n, setting$params, nu0 = setting$nu0,
                     sig2 = setting$sig2, seed = seed)
}
