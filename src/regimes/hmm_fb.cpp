#include "regimes/hmm_fb.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace pellandro {

namespace {

// log(sum(exp(values[0..n-1]))) shifted by the maximum so that large
// operands do not overflow. The maximum is an ascending strict scan from
// -Inf, so a NaN is never taken as the maximum; an infinite maximum is
// returned as it is, without exp or log. Every element, NaN included, enters
// the sum in index order, so a NaN beside a finite maximum gives NaN.
inline double log_sum_exp(const double* values, int n) {
  const double neg_inf = -std::numeric_limits<double>::infinity();
  if (n <= 0) return neg_inf;
  double m = neg_inf;
  for (int k = 0; k < n; ++k) {
    if (values[k] > m) m = values[k];
  }
  if (std::fabs(m) > std::numeric_limits<double>::max()) return m;
  double s = 0.0;
  for (int k = 0; k < n; ++k) s = s + std::exp(values[k] - m);
  return m + std::log(s);
}

}  // namespace

// Every sum below is written with the parenthesisation and operand order
// the results are defined by; floating-point addition is not associative, so
// hoisting a common term (for example emission + beta in the backward and
// xi steps) would change the last bits.
//
// Storage: log_alpha is time-major (t*K + k), so the forward pass and the
// xi step read one time step's K values contiguously. log_beta is kept in
// the gamma matrix itself, column-major (t + k*T): the backward pass gathers
// the K values of step t+1 into scratch once per step and scatters the K
// values of step t, and the last pass, ascending in t, reads beta(t, .) for
// the counts of step t and then overwrites it with gamma(t, .). The counts
// still accumulate in ascending t and every gamma element is computed from
// the same operands, so the values are those of computing gamma and xi in
// separate passes after the backward pass; one T x K matrix is saved.
double hmm_forward_backward(const double* log_emission, int n_steps,
                            int n_states, const double* log_transition,
                            int transition_rows, const double* log_initial,
                            double* log_alpha, double* scratch, double* gamma,
                            double* xi) {
  const std::ptrdiff_t T = n_steps;
  const std::ptrdiff_t K = n_states;
  const std::ptrdiff_t tr = transition_rows;
  if (K == 0) return log_sum_exp(scratch, 0);

  // scratch: [0, K) log-sum-exp operand; [K, 2K) one time step's emissions
  // and [2K, 3K) its betas, gathered from their column-major positions T
  // apart; [3K, 3K + K*K) the transition block by rows (i*K + j), for the
  // backward pass's inner loop over to-states.
  double* operand = scratch;
  double* emit = scratch + K;
  double* beta_next = scratch + 2 * K;
  double* trans_by_row = scratch + 3 * K;
  for (std::ptrdiff_t i = 0; i < K; ++i) {
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      trans_by_row[i * K + j] = log_transition[i + j * tr];
    }
  }
  double* log_beta = gamma;

  // Forward pass.
  for (std::ptrdiff_t k = 0; k < K; ++k) {
    log_alpha[k] = log_initial[k] + log_emission[k * T];
  }
  for (std::ptrdiff_t t = 1; t < T; ++t) {
    const double* prev = log_alpha + (t - 1) * K;
    double* cur = log_alpha + t * K;
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      const double* to_j = log_transition + j * tr;
      for (std::ptrdiff_t i = 0; i < K; ++i) operand[i] = prev[i] + to_j[i];
      cur[j] = log_sum_exp(operand, n_states) + log_emission[t + j * T];
    }
  }

  // Backward pass.
  for (std::ptrdiff_t k = 0; k < K; ++k) log_beta[(T - 1) + k * T] = 0.0;
  for (std::ptrdiff_t t = T - 2; t >= 0; --t) {
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      emit[j] = log_emission[(t + 1) + j * T];
      beta_next[j] = log_beta[(t + 1) + j * T];
    }
    for (std::ptrdiff_t i = 0; i < K; ++i) {
      const double* from_i = trans_by_row + i * K;
      for (std::ptrdiff_t j = 0; j < K; ++j) {
        operand[j] = (from_i[j] + emit[j]) + beta_next[j];
      }
      log_beta[t + i * T] = log_sum_exp(operand, n_states);
    }
  }

  // Log-likelihood.
  const double* alpha_last = log_alpha + (T - 1) * K;
  for (std::ptrdiff_t k = 0; k < K; ++k) operand[k] = alpha_last[k];
  const double loglik = log_sum_exp(operand, n_states);

  // Expected transition counts of step t (accumulated over ascending t, not
  // normalised), then the posterior state probabilities of step t (not
  // renormalised), which replace beta(t, .).
  for (std::ptrdiff_t t = 0; t < T; ++t) {
    if (t > 0) {
      const double* prev = log_alpha + (t - 1) * K;
      for (std::ptrdiff_t j = 0; j < K; ++j) {
        const double* to_j = log_transition + j * tr;
        const double e = log_emission[t + j * T];
        const double b = log_beta[t + j * T];
        double* xi_j = xi + j * K;
        for (std::ptrdiff_t i = 0; i < K; ++i) {
          xi_j[i] =
              std::exp((((prev[i] + to_j[i]) + e) + b) - loglik) + xi_j[i];
        }
      }
    }
    const double* alpha_t = log_alpha + t * K;
    for (std::ptrdiff_t k = 0; k < K; ++k) {
      double* cell = gamma + t + k * T;
      *cell = std::exp((alpha_t[k] + *cell) - loglik);
    }
  }
  return loglik;
}

}  // namespace pellandro
