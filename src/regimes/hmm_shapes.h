// Shape checks shared by the hidden-Markov routines.
//
// T (time steps) and K (states) come from log_emission alone. log_transition
// is read through its own row count as the stride and log_initial by its
// first K elements, so both must be at least that large or a read would run
// past their ends. Larger inputs are fine: only the leading K x K block and
// the first K elements are read.
#ifndef PELLANDRO_REGIMES_HMM_SHAPES_H
#define PELLANDRO_REGIMES_HMM_SHAPES_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pellandro {

// Checked in the order the wrappers convert the arguments (highest position
// first), so a call with two bad inputs reports the same one either way.
inline void check_hmm_shapes(int n_states, int transition_rows,
                             int transition_cols, std::int64_t initial_length) {
  if (n_states <= 0) return;
  const std::string k = std::to_string(n_states);
  if (initial_length < n_states) {
    throw std::invalid_argument("log_initial must have at least " + k +
                                " elements (one per state), not " +
                                std::to_string(initial_length));
  }
  if (transition_rows < n_states || transition_cols < n_states) {
    throw std::invalid_argument("log_transition must have at least " + k +
                                " rows and " + k + " columns, not " +
                                std::to_string(transition_rows) + " x " +
                                std::to_string(transition_cols));
  }
}

}  // namespace pellandro

#endif
