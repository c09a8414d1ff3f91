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
