# Internal callers of the native routines: the only R code that knows the
# .Call names. User-facing functions validate their arguments and call these.
#
# Every wrapper runs in without_new_seed() (seeds.R): Rcpp's random-number
# scope would otherwise leave a new `.Random.seed` in a session that had none.

viterbi_call <- function(log_emission, log_transition, log_initial) {
  without_new_seed(.Call(`_Pellandro_regimes_viterbi_cpp`, log_emission,
                         log_transition, log_initial))
}

hmm_fb_call <- function(log_emission, log_transition, log_initial) {
  without_new_seed(.Call(`_Pellandro_regimes_hmm_fb_cpp`, log_emission,
                         log_transition, log_initial))
}

spark_gls_call <- function(rr, kappa_p, kappa_s, var_ratio, noise_rate,
                           gate_scale, gate_power, gate_cut, return_states) {
  without_new_seed(.Call(`_Pellandro_spark_gls_cpp`, rr, kappa_p, kappa_s,
                         var_ratio, noise_rate, gate_scale, gate_power,
                         gate_cut, return_states))
}

pelt_call <- function(series, boundary_time, min_duration, min_length,
                      penalty, meanvar, sigma2, var_floor) {
  without_new_seed(.Call(`_Pellandro_regimes_pelt_cpp`, series, boundary_time,
                         min_duration, min_length, penalty, meanvar, sigma2,
                         var_floor))
}
