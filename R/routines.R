# Internal callers of the native routines: the only R code that knows the
# .Call names. User-facing functions validate their arguments and call these.

viterbi_call <- function(log_emission, log_transition, log_initial) {
  .Call(`_Pellandro_regimes_viterbi_cpp`, log_emission, log_transition,
        log_initial)
}

# Change points of `series` (ascending, empty when there is no change or no
# admissible segmentation). Under the mean-and-variance cost a var_floor that
# binds (constant stretches) makes the cost not superadditive, and pruning can
# then miss the optimum even without constraints: (1, 1, 1, 4, 1) with
# var_floor = 1 and penalty = 1 gives c(3, 4) where no change is optimal. A
# floor below the resolution of the data avoids it; user documentation should
# say so.
pelt_call <- function(series, boundary_time, min_duration, min_length,
                      penalty, meanvar, sigma2, var_floor) {
  .Call(`_Pellandro_regimes_pelt_cpp`, series, boundary_time, min_duration,
        min_length, penalty, meanvar, sigma2, var_floor)
}

hmm_fb_call <- function(log_emission, log_transition, log_initial) {
  .Call(`_Pellandro_regimes_hmm_fb_cpp`, log_emission, log_transition,
        log_initial)
}

spark_gls_call <- function(rr, kappa_p, kappa_s, var_ratio, noise_rate,
                           gate_scale, gate_power, gate_cut, return_states) {
  .Call(`_Pellandro_spark_gls_cpp`, rr, kappa_p, kappa_s, var_ratio,
        noise_rate, gate_scale, gate_power, gate_cut, return_states)
}
