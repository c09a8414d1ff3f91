#include "regimes/hmm_fb.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "vecmath.h"

namespace pellandro {

namespace {

using vecmath::exp_n;

static_assert(vecmath::kLanePad == 4, "hmm_fb_lane_stride rounds K up to 4");

// log(sum(exp(values[0..n-1]))), shifted by the maximum so that large
// operands do not overflow (vecmath::log_sum_exp_sets with one set; its
// comment has the steps). values holds n*kLanePad doubles, term i at
// values[i*kLanePad], all initialised; -Inf for n <= 0.
inline double log_sum_exp(const double* values, int n) {
  if (n <= 0) return -std::numeric_limits<double>::infinity();
  double out;
  vecmath::log_sum_exp_sets(values, vecmath::kLanePad, nullptr, nullptr, n, 1,
                            &out);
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
// each other, so each step takes the K log-sum-exps together
// (vecmath::log_sum_exp_sets: in the vector build, one set per lane), their
// operands formed inside it from the transition block, copied once with
// the K sets of one term side by side (KP = K rounded up to
// vecmath::kLanePad apart), and the step's alphas, or emissions and betas.
// The gamma and xi exponentials of a block of steps are one batch too.
// Batching changes the order of no sum and the operands of no exponential.
double hmm_forward_backward(const double* log_emission, int n_steps,
                            int n_states, const double* log_transition,
                            int transition_rows, const double* log_initial,
                            double* log_alpha, double* scratch, double* gamma,
                            double* xi) {
  const std::ptrdiff_t T = n_steps;
  const std::ptrdiff_t K = n_states;
  const std::ptrdiff_t tr = transition_rows;
  if (K == 0) return log_sum_exp(scratch, 0);

  // scratch: the transition block twice, padded to KP columns with zeros:
  // by rows (from-state i's K to-states at i*KP) for the forward pass, and
  // by columns (to-state j's K from-states at j*KP) for the backward pass;
  // then KP results, one step's emissions and its betas (gathered from
  // their column-major positions T apart), K*kLanePad for the final
  // log-sum-exp, and the exponentials of one block of the posterior pass.
  const std::ptrdiff_t KP = hmm_fb_lane_stride(K);
  double* trans_by_row = scratch;
  double* trans_by_col = trans_by_row + K * KP;
  double* res = trans_by_col + K * KP;
  double* emit = res + KP;
  double* beta_next = emit + K;
  double* last = beta_next + K;
  double* post = last + K * vecmath::kLanePad;
  for (std::ptrdiff_t i = 0; i < K; ++i) {
    for (std::ptrdiff_t j = 0; j < KP; ++j) {
      trans_by_row[i * KP + j] = j < K ? log_transition[i + j * tr] : 0.0;
      trans_by_col[i * KP + j] = j < K ? log_transition[j + i * tr] : 0.0;
    }
  }
  double* log_beta = gamma;

  // The forward and backward passes, one step of each per iteration: each
  // pass is a chain of dependent steps (the log-sum-exps of a step wait for
  // the previous step's results), and the processor overlaps the two chains
  // where it would otherwise wait on one. The backward step's results go to
  // `last` until the log-likelihood needs it.
  for (std::ptrdiff_t k = 0; k < K; ++k) {
    log_alpha[k] = log_initial[k] + log_emission[k * T];
  }
  for (std::ptrdiff_t k = 0; k < K; ++k) log_beta[(T - 1) + k * T] = 0.0;
  double* res_back = last;
  for (std::ptrdiff_t t = 1; t < T; ++t) {
    // Forward step t. Term i of to-state j:
    // log_transition(i, j) + log_alpha(t-1, i).
    const double* prev = log_alpha + (t - 1) * K;
    double* cur = log_alpha + t * K;
    vecmath::log_sum_exp_sets(trans_by_row, KP, prev, nullptr, K, K, res);
    // Backward step T-1-t. Term j of from-state i:
    // (log_transition(i, j) + emission(s+1, j)) + log_beta(s+1, j), s = T-1-t.
    const std::ptrdiff_t s = T - 1 - t;
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      emit[j] = log_emission[(s + 1) + j * T];
      beta_next[j] = log_beta[(s + 1) + j * T];
    }
    vecmath::log_sum_exp_sets(trans_by_col, KP, emit, beta_next, K, K,
                              res_back);
    for (std::ptrdiff_t j = 0; j < K; ++j) {
      cur[j] = res[j] + log_emission[t + j * T];
    }
    for (std::ptrdiff_t i = 0; i < K; ++i) log_beta[s + i * T] = res_back[i];
  }

  // Log-likelihood.
  const double* alpha_last = log_alpha + (T - 1) * K;
  for (std::ptrdiff_t k = 0; k < K; ++k) {
    double* term = last + k * vecmath::kLanePad;
    term[0] = alpha_last[k];
    for (std::ptrdiff_t l = 1; l < vecmath::kLanePad; ++l) term[l] = 0.0;
  }
  const double loglik = log_sum_exp(last, n_states);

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
