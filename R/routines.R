# Internal callers of the native routines: the only R code that knows the
# .Call names. User-facing functions validate their arguments and call these.

viterbi_call <- function(log_emission, log_transition, log_initial) {
  .Call(`_Pellandro_regimes_viterbi_cpp`, log_emission, log_transition,
        log_initial)
}

hmm_fb_call <- function(log_emission, log_transition, log_initial) {
  .Call(`_Pellandro_regimes_hmm_fb_cpp`, log_emission, log_transition,
        log_initial)
}
