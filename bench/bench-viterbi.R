# Viterbi decoding against a bare max-plus loop over the same arrays
# (T = 1e6, K = 4), and against HiddenMarkov's Viterbi when installed.
library(Pellandro)
Rcpp::sourceCpp(file.path("bench", "parts", "viterbi_baseline.cpp"))

set.seed(1)
n_steps <- 1e6
n_states <- 4L
means <- c(-3, -1, 1, 3)
state <- rep(sample(n_states, n_steps / 500, replace = TRUE), each = 500)
x <- rnorm(n_steps, means[state])
le <- vapply(seq_len(n_states), function(k) dnorm(x, means[k], log = TRUE),
             numeric(n_steps))
tr <- matrix(0.01 / 3, n_states, n_states); diag(tr) <- 0.99
lt <- log(tr)
li <- log(rep(1 / n_states, n_states))

res <- bench::mark(
  viterbi = Pellandro:::viterbi_call(le, lt, li),
  maxplus_floor = maxplus_floor(le, lt, li),
  iterations = 15, check = FALSE, filter_gc = FALSE
)
print(res[, c("expression", "min", "median", "mem_alloc")])
ratio <- as.numeric(res$median[1]) / as.numeric(res$median[2])
cat(sprintf("viterbi / max-plus floor (median): %.2f\n", ratio))
path <- Pellandro:::viterbi_call(le, lt, li)
cat(sprintf("states recovered: %.4f\n", mean(path == state)))

if (requireNamespace("HiddenMarkov", quietly = TRUE)) {
  m <- 2e5
  obj <- HiddenMarkov::dthmm(x[seq_len(m)], tr, rep(1 / n_states, n_states),
                             "norm", list(mean = means, sd = rep(1, n_states)))
  hm <- bench::mark(
    viterbi = Pellandro:::viterbi_call(le[seq_len(m), ], lt, li),
    HiddenMarkov = HiddenMarkov::Viterbi(obj),
    iterations = 3, check = FALSE, filter_gc = FALSE
  )
  print(hm[, c("expression", "min", "median", "mem_alloc")])
  same <- identical(Pellandro:::viterbi_call(le[seq_len(m), ], lt, li),
                    as.integer(HiddenMarkov::Viterbi(obj)))
  cat(sprintf("T = %d: HiddenMarkov / viterbi (median): %.1f, same path: %s\n",
              m, as.numeric(hm$median[2]) / as.numeric(hm$median[1]), same))
}
