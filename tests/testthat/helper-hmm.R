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

# Posterior quantities by enumeration: gamma, xi and loglik from the K^T path
# scores directly (exp of each score, no log-space recursion).
brute_fb <- function(log_emission, log_transition, log_initial) {
  n_steps <- nrow(log_emission)
  n_states <- ncol(log_emission)
  paths <- all_paths(n_steps, n_states)
  w <- exp(apply(paths, 1, path_log_score, log_emission, log_transition,
                 log_initial))
  total <- sum(w)
  gamma <- matrix(0, n_steps, n_states)
  xi <- matrix(0, n_states, n_states)
  for (p in seq_len(nrow(paths))) {
    path <- paths[p, ]
    gamma[cbind(seq_len(n_steps), path)] <-
      gamma[cbind(seq_len(n_steps), path)] + w[p] / total
    for (t in seq_len(n_steps)[-1]) {
      xi[path[t - 1], path[t]] <- xi[path[t - 1], path[t]] + w[p] / total
    }
  }
  list(gamma = gamma, xi = xi, loglik = log(total))
}

# The forward-backward recursions written out step by step in R, with the
# same operand order in every sum. R's `+`, exp() and log() are IEEE double
# arithmetic and the C runtime's functions, so the routine must reproduce
# these values bit for bit, NaN and infinities included.
lse_steps <- function(v) {
  if (length(v) == 0L) return(-Inf)
  m <- -Inf
  for (x in v) if (!is.na(x) && x > m) m <- x
  if (abs(m) > .Machine$double.xmax) return(m)
  s <- 0
  for (x in v) s <- s + exp(x - m)
  m + log(s)
}

stepwise_fb <- function(log_emission, log_transition, log_initial) {
  n_steps <- nrow(log_emission)
  n_states <- ncol(log_emission)
  la <- lb <- gamma <- matrix(0, n_steps, n_states)
  xi <- matrix(0, n_states, n_states)
  for (k in seq_len(n_states)) la[1, k] <- log_initial[k] + log_emission[1, k]
  for (t in seq_len(n_steps)[-1]) for (j in seq_len(n_states)) {
    la[t, j] <- lse_steps(la[t - 1, ] + log_transition[, j]) + log_emission[t, j]
  }
  for (t in rev(seq_len(n_steps - 1L))) for (i in seq_len(n_states)) {
    lb[t, i] <- lse_steps(
      (log_transition[i, ] + log_emission[t + 1, ]) + lb[t + 1, ])
  }
  loglik <- lse_steps(la[n_steps, ])
  for (t in seq_len(n_steps)) for (k in seq_len(n_states)) {
    gamma[t, k] <- exp((la[t, k] + lb[t, k]) - loglik)
  }
  for (t in seq_len(n_steps)[-1]) for (i in seq_len(n_states)) {
    for (j in seq_len(n_states)) {
      xi[i, j] <- exp(((((la[t - 1, i] + log_transition[i, j]) +
                           log_emission[t, j]) + lb[t, j]) - loglik)) + xi[i, j]
    }
  }
  list(gamma = gamma, xi = xi, loglik = loglik)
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

# Undersized inputs that both hidden-Markov routines refuse before any
# arithmetic: (log_emission, log_transition, log_initial, message).
hmm_shape_errors <- list(
  list(matrix(0, 3, 3), matrix(0, 2, 3), rep(0, 3),
       "log_transition must have at least 3 rows and 3 columns, not 2 x 3"),
  list(matrix(0, 3, 3), matrix(0, 3, 2), rep(0, 3),
       "log_transition must have at least 3 rows and 3 columns, not 3 x 2"),
  list(matrix(0, 3, 3), matrix(0, 3, 3), c(0, 0),
       "log_initial must have at least 3 elements (one per state), not 2"),
  # An empty series is still checked against its K states.
  list(matrix(0, 0, 2), matrix(0, 1, 1), c(0, 0),
       "log_transition must have at least 2 rows and 2 columns, not 1 x 1")
)

simulate_hmm <- function(n, mean, sd, transition, seed) {
  set.seed(seed)
  k <- length(mean)
  s <- integer(n)
  s[1] <- sample.int(k, 1)
  for (t in 2:n) s[t] <- sample.int(k, 1, prob = transition[s[t - 1], ])
  list(x = stats::rnorm(n, mean[s], sd[s]), states = s)
}

# Log-likelihood of a fit at its reported parameters, from base R's
# densities in the units of the series and hmm_posterior(): an independent
# check of the fit's own log-likelihood.
family_log_density <- function(family, e, j, x) {
  switch(family,
    gaussian = dnorm(x, e$mean[j], e$sd[j], log = TRUE),
    poisson = dpois(x, e$lambda[j], log = TRUE),
    gamma = dgamma(x, e$shape[j], e$rate[j], log = TRUE),
    exponential = dexp(x, e$rate[j], log = TRUE),
    lognormal = dlnorm(x, e$meanlog[j], e$sdlog[j], log = TRUE))
}

recomputed_loglik <- function(fit) {
  k <- length(fit$mean)
  le <- sapply(seq_len(k), function(j)
    family_log_density(fit$family, fit$emission, j, fit$x))
  le[is.na(fit$x), ] <- 0
  hmm_posterior(matrix(le, ncol = k), log(fit$transition),
                log(fit$initial))$loglik
}

# The best log-likelihood HiddenMarkov's Baum-Welch reaches from `n_starts`
# starts: the series' quantiles, then k distinct values of it, each state
# with the spread of the whole series.
peer_best_loglik <- function(x, family, k, n_starts = 4L) {
  distn <- c(poisson = "pois", gamma = "gamma", exponential = "exp",
             lognormal = "lnorm")[[family]]
  set.seed(1)
  best <- -Inf
  for (i in seq_len(n_starts)) {
    m <- if (i == 1L) quantile(x, (seq_len(k) - 0.5) / k, names = FALSE) else
      sort(sample(unique(x), k))
    v <- var(x)
    pm <- switch(family,
      poisson = list(lambda = m),
      gamma = list(shape = 4 * m^2 / v, rate = 4 * m / v),
      exponential = list(rate = 1 / m),
      lognormal = list(meanlog = log(m), sdlog = rep(sd(log(x)), k)))
    tr <- matrix(0.1 / (k - 1), k, k)
    diag(tr) <- 0.9
    model <- HiddenMarkov::dthmm(x, tr, rep(1 / k, k), distn, pm,
                                 discrete = family == "poisson")
    # Its gamma M-step stops at estimates out of its bounds from some starts.
    ll <- tryCatch(HiddenMarkov::BaumWelch(model, HiddenMarkov::bwcontrol(
      maxiter = 2000, tol = 1e-10, prt = FALSE, posdiff = FALSE))$LL,
      error = function(e) -Inf)
    best <- max(best, ll)
  }
  best
}

# Gaussian log densities of the observed cells of each row of x (T x d)
# under each state of a fit of several series, from the determinant and the
# inverse of each marginal covariance; 0 for a row observed nowhere.
multi_log_emission <- function(x, mean, cov) {
  k <- nrow(mean)
  le <- matrix(0, nrow(x), k)
  for (t in seq_len(nrow(x))) {
    o <- which(!is.na(x[t, ]))
    if (!length(o)) next
    for (j in seq_len(k)) {
      s <- cov[o, o, j, drop = TRUE]
      s <- matrix(s, length(o))
      dev <- x[t, o] - mean[j, o]
      le[t, j] <- -0.5 * (length(o) * log(2 * pi) +
                            determinant(s)$modulus[[1]] +
                            sum(dev * solve(s, dev)))
    }
  }
  le
}

# A plain EM for full-covariance Gaussian states on complete rows, written
# on hmm_posterior(): the reference the fit of several series must reach.
independent_multi_em <- function(x, mean, cov, tr, init, iterations) {
  k <- nrow(mean)
  for (i in seq_len(iterations)) {
    le <- sapply(seq_len(k), function(j) {
      ch <- chol(cov[, , j])
      q <- backsolve(ch, t(x) - mean[j, ], transpose = TRUE)
      -0.5 * colSums(q^2) - sum(log(diag(ch))) - ncol(x) / 2 * log(2 * pi)
    })
    fb <- hmm_posterior(le, log(tr), log(init))
    g <- fb$gamma
    for (j in seq_len(k)) {
      w <- g[, j] / sum(g[, j])
      mean[j, ] <- colSums(w * x)
      dev <- sweep(x, 2, mean[j, ])
      cov[, , j] <- crossprod(dev * w, dev)
    }
    tr <- fb$xi / rowSums(fb$xi)
    init <- g[1, ]
  }
  fb$loglik
}
