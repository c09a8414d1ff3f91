# Log-likelihoods of fit_hmm() for each emission family on real series,
# against HiddenMarkov's Baum-Welch from several starts (the best of them),
# and each fit's log-likelihood recomputed at its reported parameters with
# base R's densities and hmm_posterior().
#
#   R_LIBS=.lib Rscript bench/bench-hmm-families.R
suppressPackageStartupMessages(library(Pellandro))
have_peer <- requireNamespace("HiddenMarkov", quietly = TRUE)

cases <- list(
  list("discoveries", as.numeric(datasets::discoveries), "poisson", 2L),
  list("discoveries", as.numeric(datasets::discoveries), "poisson", 3L),
  list("lynx", as.numeric(datasets::lynx), "poisson", 3L),
  list("faithful$eruptions", datasets::faithful$eruptions, "gamma", 2L),
  list("faithful$waiting", datasets::faithful$waiting, "gamma", 3L),
  list("faithful$eruptions", datasets::faithful$eruptions, "exponential", 2L),
  list("rivers", as.numeric(datasets::rivers), "exponential", 2L),
  list("faithful$waiting", datasets::faithful$waiting, "lognormal", 2L),
  list("Nile", as.numeric(datasets::Nile), "lognormal", 2L)
)

peer_distn <- c(poisson = "pois", gamma = "gamma", exponential = "exp",
                lognormal = "lnorm")
density_of <- function(family, e, j) {
  switch(family,
    poisson = function(x) dpois(x, e$lambda[j], log = TRUE),
    gamma = function(x) dgamma(x, e$shape[j], e$rate[j], log = TRUE),
    exponential = function(x) dexp(x, e$rate[j], log = TRUE),
    lognormal = function(x) dlnorm(x, e$meanlog[j], e$sdlog[j], log = TRUE))
}

# Peer starts: means at k distinct values of the series (the first at its
# quantiles), the spread of the whole series, 0.9 on the diagonal.
peer_start <- function(x, family, k, i) {
  m <- if (i == 1L) quantile(x, (seq_len(k) - 0.5) / k, names = FALSE) else
    sort(sample(unique(x), k))
  m <- pmax(m, min(x[x > 0]))
  v <- var(x)
  pm <- switch(family,
    poisson = list(lambda = m),
    gamma = list(shape = m^2 / v * 4, rate = m / v * 4),
    exponential = list(rate = 1 / m),
    lognormal = list(meanlog = log(m), sdlog = rep(sd(log(x)), k)))
  tr <- matrix(0.1 / (k - 1), k, k)
  diag(tr) <- 0.9
  list(pm = pm, tr = tr)
}

peer_best <- function(x, family, k, n_starts = 10L) {
  set.seed(1)
  best <- -Inf
  for (i in seq_len(n_starts)) {
    s <- peer_start(x, family, k, i)
    ll <- tryCatch({
      model <- HiddenMarkov::dthmm(x, s$tr, rep(1 / k, k), peer_distn[[family]],
                                   s$pm, discrete = family == "poisson")
      fit <- HiddenMarkov::BaumWelch(model, HiddenMarkov::bwcontrol(
        maxiter = 2000, tol = 1e-10, prt = FALSE, posdiff = FALSE))
      fit$LL
    }, error = function(e) NA_real_)
    if (isTRUE(ll > best)) best <- ll
  }
  best
}

rows <- lapply(cases, function(cs) {
  x <- cs[[2]]
  family <- cs[[3]]
  k <- cs[[4]]
  fit <- suppressWarnings(fit_hmm(x, k, family = family, seed = 1))
  le <- sapply(seq_len(k), function(j) density_of(family, fit$emission, j)(x))
  again <- hmm_posterior(le, log(fit$transition), log(fit$initial))$loglik
  peer <- if (have_peer) peer_best(x, family, k) else NA_real_
  data.frame(series = cs[[1]], family = family, k = k,
             pellandro = round(fit$loglik, 4), peer_best = round(peer, 4),
             difference = signif(fit$loglik - peer, 3),
             recomputed_diff = signif(again - fit$loglik, 2),
             iterations = fit$iterations)
})
tab <- do.call(rbind, rows)
cat("log-likelihoods: fit_hmm(seed = 1, five starts) against the best of",
    "ten HiddenMarkov::BaumWelch() starts\n")
print(tab, row.names = FALSE)
