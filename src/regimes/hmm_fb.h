// Hidden-Markov forward-backward over plain arrays (no R headers).
//
// Sizes: n_steps = T time steps, n_states = K states. Inputs are column-major
// as R stores them: log_emission(t, k) at t + k*T, log_transition(i, j) at
// i + j*transition_rows (row = from-state, column = to-state), log_initial[k].
// Outputs gamma (T x K) and xi (K x K) are column-major too.
#ifndef PELLANDRO_REGIMES_HMM_FB_H
#define PELLANDRO_REGIMES_HMM_FB_H

namespace pellandro {

// Steps per block of the posterior pass: the K*K + K exponentials of a step
// are batched over about 512 arguments.
inline long long hmm_fb_posterior_block(long long n_states) {
  const long long per_step = n_states * n_states + n_states;
  return per_step >= 512 || per_step == 0 ? 1 : 512 / per_step;
}

// K rounded up to a multiple of 4: the distance between the terms of the
// log-sum-exps of one step in the scratch buffer.
inline long long hmm_fb_lane_stride(long long n_states) {
  return (n_states + 3) / 4 * 4;
}

// Number of doubles hmm_forward_backward needs in its scratch buffer.
inline long long hmm_fb_scratch_size(int n_states) {
  const long long k = n_states;
  const long long kp = hmm_fb_lane_stride(k);
  return 2 * k * kp + kp + 2 * k + 4 * k +
         hmm_fb_posterior_block(k) * (k * k + k);
}

// Runs the forward pass, the backward pass, the log-likelihood, the expected
// transition counts (xi) and the posterior state probabilities (gamma), and
// returns the log-likelihood.
//
// log_alpha is a working buffer of T*K doubles. The backward variables are
// kept in gamma until gamma replaces them, so no second working matrix is
// needed. scratch holds hmm_fb_scratch_size(K) doubles. xi must be zero on
// entry (the counts accumulate into it); gamma is overwritten.
//
// Requires K == 0 or T >= 1, and transition_rows >= K. With K == 0 nothing
// is read or written and the result is -Inf.
double hmm_forward_backward(const double* log_emission, int n_steps,
                            int n_states, const double* log_transition,
                            int transition_rows, const double* log_initial,
                            double* log_alpha, double* scratch, double* gamma,
                            double* xi);

}  // namespace pellandro

#endif
