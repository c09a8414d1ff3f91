// Viterbi decoding over plain arrays (no R headers).
//
// Sizes: n_steps = T time steps, n_states = K states. Inputs are column-major
// as R stores them: log_emission(t, k) at t + k*T, log_transition(i, j) at
// i + j*transition_rows (row = from-state, column = to-state).
#ifndef PELLANDRO_REGIMES_VITERBI_H
#define PELLANDRO_REGIMES_VITERBI_H

namespace pellandro {

// Writes the 1-based most probable state path into path[0..T-1].
// Requires T >= 1, K >= 1, transition_rows >= K, and scratch buffers of
// 2*K doubles (score_buf) and T*K ints (back_buf).
void viterbi_decode(const double* log_emission, int n_steps, int n_states,
                    const double* log_transition, int transition_rows,
                    const double* log_initial, double* score_buf,
                    int* back_buf, int* path);

}  // namespace pellandro

#endif
