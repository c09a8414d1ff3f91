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
double hmm_forward_backward(const double* log_emission, int n_steps,
                            int n_states, const double* log_transition,
                            int transition_rows, const double* log_initial,
                            double* log_alpha, double* log_beta,
                            double* scratch, double* gamma, double* xi) {
  const std::ptrdiff_t T = n_steps;
  const std::ptrdiff_t K = n_states;
  const std::ptrdiff_t tr = transition_rows;
  if (K == 0) return log_sum_exp(scratch, 0);

  // scratch: [0, K) log-sum-exp operand; [K, 2K) one time step's emissions,
  // gathered from their column-major positions T apart; [2K, 2K + K*K) the
  // transition block by rows (i*K + j), for the backward pass's inner loop
  // over to-states.
  double* operand = scratch;
  double* emit = scratch + K;
  double* trans_by_row = scratch + 2 * K;
  for (std::ptrdiff_t i = 0; i < K; ++i) {
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      trans_by_row[i * K + j] = log_transition[i + j * tr];
    }
  }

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
  double* last = log_beta + (T - 1) * K;
  for (std::ptrdiff_t k = 0; k < K; ++k) last[k] = 0.0;
  for (std::ptrdiff_t t = T - 2; t >= 0; --t) {
    const double* next = log_beta + (t + 1) * K;
    double* cur = log_beta + t * K;
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      emit[j] = log_emission[(t + 1) + j * T];
    }
    for (std::ptrdiff_t i = 0; i < K; ++i) {
      const double* from_i = trans_by_row + i * K;
      for (std::ptrdiff_t j = 0; j < K; ++j) {
        operand[j] = (from_i[j] + emit[j]) + next[j];
      }
      cur[i] = log_sum_exp(operand, n_states);
    }
  }

  // Log-likelihood.
  const double* alpha_last = log_alpha + (T - 1) * K;
  for (std::ptrdiff_t k = 0; k < K; ++k) operand[k] = alpha_last[k];
  const double loglik = log_sum_exp(operand, n_states);

  // Posterior state probabilities, not renormalised.
  for (std::ptrdiff_t k = 0; k < K; ++k) {
    double* gamma_k = gamma + k * T;
    for (std::ptrdiff_t t = 0; t < T; ++t) {
      gamma_k[t] = std::exp((log_alpha[t * K + k] + log_beta[t * K + k]) -
                            loglik);
    }
  }

  // Expected transition counts, each accumulated over ascending t.
  for (std::ptrdiff_t t = 1; t < T; ++t) {
    const double* prev = log_alpha + (t - 1) * K;
    const double* beta_t = log_beta + t * K;
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      const double* to_j = log_transition + j * tr;
      const double e = log_emission[t + j * T];
      const double b = beta_t[j];
      double* xi_j = xi + j * K;
      for (std::ptrdiff_t i = 0; i < K; ++i) {
        xi_j[i] = std::exp((((prev[i] + to_j[i]) + e) + b) - loglik) + xi_j[i];
      }
    }
  }
  return loglik;
}

}  // namespace pellandro
