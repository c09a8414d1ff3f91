# Forward-backward at T = 1e6, K = 4 (a Gaussian hidden-Markov model):
#  - time against a C++ loop making exactly as many exp() calls as the
#    recursions (the floor set by the log-sum-exp arithmetic), and against
#    the same loop plus the recursions' log() calls;
#  - time against HiddenMarkov's forward-backward on the same model, after
#    checking that both give the same log-likelihood;
#  - R memory allocated per call against the result plus two T x K working
#    matrices.
# Run: R_LIBS=.lib Rscript bench/bench-hmm-fb.R
suppressPackageStartupMessages({
  library(Pellandro)
  library(bench)
})

here <- if (file.exists("bench/parts/exp_floor.cpp")) "bench/parts" else "parts"
Rcpp::sourceCpp(file.path(here, "exp_floor.cpp"))

n_steps <- 1e6
n_states <- 4L
rounds <- as.integer(Sys.getenv("PELLANDRO_BENCH_ROUNDS", "11"))

set.seed(2024)
Pi <- matrix(0.02, n_states, n_states)
diag(Pi) <- 1 - 0.02 * (n_states - 1)
delta <- rep(1 / n_states, n_states)
means <- c(-3, -1, 1, 3)
sds <- c(1, 0.8, 0.8, 1)
states <- integer(n_steps)
states[1] <- sample.int(n_states, 1, prob = delta)
u <- stats::runif(n_steps)
cum <- t(apply(Pi, 1, cumsum))
for (t in 2:n_steps) states[t] <- 1L + sum(u[t] > cum[states[t - 1], ])
x <- stats::rnorm(n_steps, means[states], sds[states])

log_emission <- vapply(seq_len(n_states),
                       function(k) stats::dnorm(x, means[k], sds[k], log = TRUE),
                       numeric(n_steps))
log_transition <- log(Pi)
log_initial <- log(delta)
fb <- function() {
  Pellandro:::hmm_fb_call(log_emission, log_transition, log_initial)
}

# Exact transcendental counts of one call (every maximum is finite here):
# forward and backward make (T-1)*K log-sum-exps of K exps and one log
# each, loglik one of K exps and one log, gamma T*K exps, xi (T-1)*K^2.
n_exp <- 3 * (n_steps - 1) * n_states^2 + n_steps * n_states + n_states
n_log <- 2 * (n_steps - 1) * n_states + 1
# Arguments for the log() baseline distributed like the sums the recursions
# take logs of: sum_k exp(v_k - max v) over each time step's emissions.
log_args <- rowSums(exp(log_emission - apply(log_emission, 1, max)))

# Same model in HiddenMarkov; its E-step returns the posteriors (u), the
# per-step transition probabilities (v, summed over steps to get xi) and LL.
have_hm <- requireNamespace("HiddenMarkov", quietly = TRUE)
hm_fb <- function() {
  HiddenMarkov::forwardback(x, Pi, delta, "norm",
                            list(mean = means, sd = sds))
}
hm_estep <- function() {
  HiddenMarkov::Estep(x, Pi, delta, "norm", list(mean = means, sd = sds))
}

res <- fb()
if (have_hm) {
  est <- hm_estep()
  agree <- c(
    loglik_rel = abs(res$loglik - est$LL) / abs(est$LL),
    loglik_forwardback_rel = abs(res$loglik - hm_fb()$LL) / abs(est$LL),
    gamma_max_abs = max(abs(res$gamma - est$u)),
    xi_max_rel = max(abs(res$xi - apply(est$v, c(2, 3), sum)) / res$xi)
  )
  # The log-likelihood must agree. The posteriors agree less closely at this
  # length: each log-space alpha and beta carries the absolute rounding of
  # sums of size |loglik|, and exp() turns that into a relative error of
  # gamma and xi (HiddenMarkov rescales instead, so its error is relative).
  stopifnot(agree[["loglik_rel"]] < 1e-9, agree[["gamma_max_abs"]] < 1e-3,
            agree[["xi_max_rel"]] < 1e-3)
  rm(est)
}

# Timings: the candidates run in turn within each round, so a burst of load
# from other processes hits all of them alike; medians over the rounds.
timed <- function(f) {
  t0 <- bench::hires_time()
  f()
  as.numeric(bench::hires_time() - t0)
}
cands <- list(
  pellandro = fb,
  exp_floor = function() exp_floor(log_emission, n_exp),
  exp_log_floor = function() exp_log_floor(log_emission, n_exp, log_args, n_log),
  pellandro_with_densities = function() {
    le <- vapply(seq_len(n_states),
                 function(k) stats::dnorm(x, means[k], sds[k], log = TRUE),
                 numeric(n_steps))
    Pellandro:::hmm_fb_call(le, log_transition, log_initial)
  }
)
if (have_hm) {
  cands$hm_forwardback <- hm_fb
  cands$hm_estep <- hm_estep
}
for (f in cands) f()  # warm-up
times <- matrix(NA_real_, rounds, length(cands),
                dimnames = list(NULL, names(cands)))
for (r in seq_len(rounds)) {
  for (nm in names(cands)) times[r, nm] <- timed(cands[[nm]])
}
med <- apply(times, 2, stats::median)
ratio <- function(a, b) stats::median(times[, a] / times[, b])

# Memory: R allocations of one call (bench's allocation profiling).
mem <- bench::mark(fb(), iterations = 3, check = FALSE, filter_gc = FALSE)
cell <- 8 * n_steps * n_states
result_bytes <- as.numeric(utils::object.size(res))
budget <- result_bytes + 2 * cell

cat(sprintf("machine: %s\n",
            trimws(sub(".*:", "", grep("Model name", system("lscpu", intern = TRUE),
                                       value = TRUE)[1]))))
cat(sprintf("loglik %.6f\n", res$loglik))
cat(sprintf("T = %g, K = %d; exp calls %.0f, log calls %.0f; %d rounds\n",
            n_steps, n_states, n_exp, n_log, rounds))
cat("median seconds:\n")
print(round(med, 4))
cat(sprintf("pellandro / exp_floor:       %.3f (target <= 1.3)\n",
            ratio("pellandro", "exp_floor")))
cat(sprintf("pellandro / exp_log_floor:   %.3f\n",
            ratio("pellandro", "exp_log_floor")))
if (have_hm) {
  cat(sprintf("hm_forwardback / pellandro:  %.2f\n",
              ratio("hm_forwardback", "pellandro")))
  cat(sprintf("hm_estep / pellandro:        %.2f\n",
              ratio("hm_estep", "pellandro")))
  cat(sprintf("hm_estep / pellandro_with_densities: %.2f\n",
              ratio("hm_estep", "pellandro_with_densities")))
  cat("agreement with HiddenMarkov:\n")
  print(signif(agree, 3))
}
cat(sprintf("memory per call: %.1f MB allocated; result %.1f MB, budget result + 2 T x K = %.1f MB\n",
            as.numeric(mem$mem_alloc) / 2^20, result_bytes / 2^20, budget / 2^20))
