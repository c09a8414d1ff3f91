#include "regimes/viterbi.h"

#include <cstddef>
#include <limits>

namespace pellandro {

// Scores are kept for two time steps only (the best score of a path ending in
// each state at t-1 and at t); the back-pointers are kept for all steps,
// time-major (t*K + j), so that both inner loops run over contiguous memory.
// With few states a back-pointer fits in one byte, which cuts the memory
// traffic of the recursion, the largest cost after the additions.
//
// Every maximisation is an ascending scan with a strict, ordered comparison:
// ties go to the lowest state, a NaN candidate never wins, and when nothing
// beats -Inf the default state 0 is kept.
template <typename Back>
static void decode(const double* log_emission, int n_steps, int n_states,
                   const double* log_transition, int transition_rows,
                   const double* log_initial, double* score_buf,
                   Back* back_buf, int* path) {
  const std::ptrdiff_t T = n_steps;
  const std::ptrdiff_t K = n_states;
  const std::ptrdiff_t tr = transition_rows;
  const double neg_inf = -std::numeric_limits<double>::infinity();

  double* prev = score_buf;
  double* cur = score_buf + K;

  for (std::ptrdiff_t k = 0; k < K; ++k) {
    prev[k] = log_initial[k] + log_emission[k * T];
  }

  for (std::ptrdiff_t t = 1; t < T; ++t) {
    Back* back = back_buf + t * K;
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      const double* to_j = log_transition + j * tr;
      double best = neg_inf;
      int arg = 0;
      for (std::ptrdiff_t k = 0; k < K; ++k) {
        const double cand = to_j[k] + prev[k];
        if (cand > best) {
          best = cand;
          arg = static_cast<int>(k);
        }
      }
      cur[j] = best + log_emission[t + j * T];
      back[j] = static_cast<Back>(arg);
    }
    double* swap = prev;
    prev = cur;
    cur = swap;
  }

  double best = neg_inf;
  int arg = 0;
  for (std::ptrdiff_t k = 0; k < K; ++k) {
    if (prev[k] > best) {
      best = prev[k];
      arg = static_cast<int>(k);
    }
  }
  path[T - 1] = arg;
  for (std::ptrdiff_t t = T - 1; t >= 1; --t) {
    path[t - 1] = back_buf[t * K + path[t]];
  }
  for (std::ptrdiff_t t = 0; t < T; ++t) path[t] += 1;
}

void viterbi_decode(const double* log_emission, int n_steps, int n_states,
                    const double* log_transition, int transition_rows,
                    const double* log_initial, double* score_buf,
                    void* back_buf, int* path) {
  if (n_states <= viterbi_small_states) {
    decode(log_emission, n_steps, n_states, log_transition, transition_rows,
           log_initial, score_buf, static_cast<unsigned char*>(back_buf), path);
  } else {
    decode(log_emission, n_steps, n_states, log_transition, transition_rows,
           log_initial, score_buf, static_cast<int*>(back_buf), path);
  }
}

}  // namespace pellandro
