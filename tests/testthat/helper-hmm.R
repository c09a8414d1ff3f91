# Brute-force references for the hidden-Markov routines: every one of the
# K^T state paths is scored directly.

all_paths <- function(n_steps, n_states) {
  as.matrix(expand.grid(rep(list(seq_len(n_states)), n_steps)))
}

path_log_score <- function(path, log_emission, log_transition, log_initial) {
  s <- log_initial[path[1]] + log_emission[1, path[1]]
  for (t in seq_along(path)[-1]) {
    s <- s + log_transition[path[t - 1], path[t]] + log_emission[t, path[t]]
  }
  s
}

random_hmm <- function(n_steps, n_states) {
  tr <- matrix(stats::runif(n_states^2), n_states)
  list(
    log_emission = matrix(stats::rnorm(n_steps * n_states), n_steps, n_states),
    log_transition = log(tr / rowSums(tr)),
    log_initial = log(prop.table(stats::runif(n_states)))
  )
}

# Dynamic-programming Viterbi in R, for sizes where enumeration is too slow.
viterbi_reference <- function(log_emission, log_transition, log_initial) {
  n_steps <- nrow(log_emission)
  n_states <- ncol(log_emission)
  delta <- log_initial[seq_len(n_states)] + log_emission[1, ]
  back <- matrix(0L, n_steps, n_states)
  for (t in seq_len(n_steps)[-1]) {
    cand <- delta + log_transition[seq_len(n_states), seq_len(n_states)]
    back[t, ] <- apply(cand, 2, which.max)
    delta <- apply(cand, 2, max) + log_emission[t, ]
  }
  path <- integer(n_steps)
  path[n_steps] <- which.max(delta)
  for (t in rev(seq_len(n_steps)[-1])) path[t - 1] <- back[t, path[t]]
  path
}
