// Viterbi decoding over plain arrays (no R headers).
//
// Sizes: n_steps = T time steps, n_states = K states. Inputs are column-major
// as R stores them: log_emission(t, k) at t + k*T, log_transition(i, j) at
// i + j*transition_rows (row = from-state, column = to-state).
#ifndef PELLANDRO_REGIMES_VITERBI_H
#define PELLANDRO_REGIMES_VITERBI_H

#include <cstddef>

namespace pellandro {

// Up to this many states a back-pointer is stored in one byte.
constexpr int viterbi_small_states = 256;

// Bytes of back-pointer storage viterbi_decode needs for T steps, K states.
inline std::size_t viterbi_back_bytes(int n_steps, int n_states) {
  const std::size_t cells = static_cast<std::size_t>(n_steps) *
                            static_cast<std::size_t>(n_states);
  return n_states <= viterbi_small_states ? cells : cells * sizeof(int);
}

// Writes the 1-based most probable state path into path[0..T-1].
// Requires T >= 1, K >= 1, transition_rows >= K, a scratch buffer of 2*K
// doubles (score_buf) and one of viterbi_back_bytes(T, K) bytes, aligned
// for int (back_buf).
void viterbi_decode(const double* log_emission, int n_steps, int n_states,
                    const double* log_transition, int transition_rows,
                    const double* log_initial, double* score_buf,
                    void* back_buf, int* path);

}  // namespace pellandro

#endif
