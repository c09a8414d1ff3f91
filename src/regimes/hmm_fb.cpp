#include "regimes/hmm_fb.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "vecmath.h"

namespace pellandro {

namespace {

using vecmath::exp_n;
using vecmath::log_n;

// The log-sum-exps of n_rows rows of n values each, row r at ops + r*n:
// out[r] = log(sum(exp(row r))), shifted by the row's maximum so that large
// operands do not overflow. For each row this is exactly
//
//   m = -Inf; for k ascending: if (v[k] > m) m = v[k];
//   if (|m| > largest finite double) return m;       // no exp, no log
//   s = 0; for k ascending: s = s + exp(v[k] - m);  // NaN elements too
//   return m + log(s);
//
// The maximum is a strict ascending scan from -Inf, so a NaN is never taken
// as the maximum; an infinite maximum is returned as it is; every element,
// NaN included, enters the sum in index order, so a NaN beside a finite
// maximum gives NaN. The rows are independent, so their exponentials are
// formed in one batch and their logarithms in another (vecmath.h); a row with
// an infinite maximum contributes arguments 0 and 1 to the batches and takes
// nothing from them. ops is overwritten; mx holds n_rows doubles.
inline void log_sum_exp_rows(double* ops, std::ptrdiff_t n,
                             std::ptrdiff_t n_rows, double* mx, double* out) {
  const double neg_inf = -std::numeric_limits<double>::infinity();
  const double big = std::numeric_limits<double>::max();
  for (std::ptrdiff_t r = 0; r < n_rows; ++r) {
    double* v = ops + r * n;
    double m = neg_inf;
    for (std::ptrdiff_t k = 0; k < n; ++k) {
      if (v[k] > m) m = v[k];
    }
    mx[r] = m;
    if (std::fabs(m) > big) {
      for (std::ptrdiff_t k = 0; k < n; ++k) v[k] = 0.0;
    } else {
      for (std::ptrdiff_t k = 0; k < n; ++k) v[k] = v[k] - m;
    }
  }
  exp_n(ops, ops, n * n_rows);
  for (std::ptrdiff_t r = 0; r < n_rows; ++r) {
    const double* e = ops + r * n;
    double s = 0.0;
    for (std::ptrdiff_t k = 0; k < n; ++k) s = s + e[k];
    out[r] = std::fabs(mx[r]) > big ? 1.0 : s;
  }
  log_n(out, out, n_rows);
  for (std::ptrdiff_t r = 0; r < n_rows; ++r) {
    out[r] = std::fabs(mx[r]) > big ? mx[r] : mx[r] + out[r];
  }
}

// log(sum(exp(values[0..n-1]))) of one row, as above; -Inf for n <= 0.
// values is overwritten.
inline double log_sum_exp(double* values, int n) {
  if (n <= 0) return -std::numeric_limits<double>::infinity();
  double m, out;
  log_sum_exp_rows(values, n, 1, &m, &out);
  return out;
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
//
// Batches: the K log-sum-exps of one step of the forward pass (one per
// to-state) and of the backward pass (one per from-state) do not depend on
// each other, so each step forms all K*K operands and takes their
// exponentials in one batch and the K logarithms in another; the gamma and
// xi exponentials of a block of steps are one batch too. Batching changes
// the order of no sum and the operands of no exponential.
double hmm_forward_backward(const double* log_emission, int n_steps,
                            int n_states, const double* log_transition,
                            int transition_rows, const double* log_initial,
                            double* log_alpha, double* scratch, double* gamma,
                            double* xi) {
  const std::ptrdiff_t T = n_steps;
  const std::ptrdiff_t K = n_states;
  const std::ptrdiff_t tr = transition_rows;
  if (K == 0) return log_sum_exp(scratch, 0);

  // scratch: [0, K*K) the operands of one step's K log-sum-exps, row by
  // row; then K maxima, K results, one step's emissions and its betas
  // (gathered from their column-major positions T apart), the transition
  // block by rows (i*K + j) for the backward pass, and the exponentials of
  // one block of the posterior pass.
  double* ops = scratch;
  double* mx = ops + K * K;
  double* res = mx + K;
  double* emit = res + K;
  double* beta_next = emit + K;
  double* trans_by_row = beta_next + K;
  double* post = trans_by_row + K * K;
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
      double* op = ops + j * K;
      for (std::ptrdiff_t i = 0; i < K; ++i) op[i] = prev[i] + to_j[i];
    }
    log_sum_exp_rows(ops, K, K, mx, res);
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      cur[j] = res[j] + log_emission[t + j * T];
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
      double* op = ops + i * K;
      for (std::ptrdiff_t j = 0; j < K; ++j) {
        op[j] = (from_i[j] + emit[j]) + beta_next[j];
      }
    }
    log_sum_exp_rows(ops, K, K, mx, res);
    for (std::ptrdiff_t i = 0; i < K; ++i) log_beta[t + i * T] = res[i];
  }

  // Log-likelihood.
  const double* alpha_last = log_alpha + (T - 1) * K;
  for (std::ptrdiff_t k = 0; k < K; ++k) ops[k] = alpha_last[k];
  const double loglik = log_sum_exp(ops, n_states);

  // Expected transition counts of step t (accumulated over ascending t, not
  // normalised), then the posterior state probabilities of step t (not
  // renormalised), which replace beta(t, .). Per block of steps: every
  // exponent first (step t: K*K for the counts when t > 0, then K for
  // gamma), one batch of exponentials, then the counts and gamma in
  // ascending t.
  const std::ptrdiff_t block = hmm_fb_posterior_block(K);
  for (std::ptrdiff_t t0 = 0; t0 < T; t0 += block) {
    const std::ptrdiff_t t1 = T - t0 < block ? T : t0 + block;
    double* p = post;
    for (std::ptrdiff_t t = t0; t < t1; ++t) {
      if (t > 0) {
        const double* prev = log_alpha + (t - 1) * K;
        for (std::ptrdiff_t j = 0; j < K; ++j) {
          const double* to_j = log_transition + j * tr;
          const double e = log_emission[t + j * T];
          const double b = log_beta[t + j * T];
          for (std::ptrdiff_t i = 0; i < K; ++i) {
            *p++ = (((prev[i] + to_j[i]) + e) + b) - loglik;
          }
        }
      }
      const double* alpha_t = log_alpha + t * K;
      for (std::ptrdiff_t k = 0; k < K; ++k) {
        *p++ = (alpha_t[k] + log_beta[t + k * T]) - loglik;
      }
    }
    exp_n(post, post, p - post);
    p = post;
    for (std::ptrdiff_t t = t0; t < t1; ++t) {
      if (t > 0) {
        for (std::ptrdiff_t j = 0; j < K; ++j) {
          double* xi_j = xi + j * K;
          for (std::ptrdiff_t i = 0; i < K; ++i) xi_j[i] = *p++ + xi_j[i];
        }
      }
      for (std::ptrdiff_t k = 0; k < K; ++k) gamma[t + k * T] = *p++;
    }
  }
  return loglik;
}

}  // namespace pellandro
