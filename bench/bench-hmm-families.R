# Log-likelihoods of fit_hmm() for each emission family on real series,
# against HiddenMarkov's Baum-Welch from several starts (the best of them),
# and each fit's log-likelihood recomputed at its reported parameters with
# base R's densities and hmm_posterior().
#
#   R_LIBS=.lib Rscript bench/bench-hmm-families.R
suppressPackageStartupMessages(library(Pellandro))
options(digits = 10, width = 120)
have_peer <- requireNamespace("HiddenMarkov", quietly = TRUE)

cases <- list(
  list("discoveries", as.numeric(datasets::discoveries), "poisson", 2L),
  list("discoveries", as.numeric(datasets::discoveries), "poisson", 3L),
  list("warpbreaks$breaks", as.numeric(datasets::warpbreaks$breaks), "poisson", 2L),
  list("faithful$eruptions", datasets::faithful$eruptions, "gamma", 2L),
  list("faithful$waiting", datasets::faithful$waiting, "gamma", 3L),
  list("faithful$eruptions", datasets::faithful$eruptions, "exponential", 2L),
  list("rivers", as.numeric(datasets::rivers), "exponential", 2L),
  list("airquality$Ozone (NA dropped)",
       as.numeric(na.omit(datasets::airquality$Ozone)), "exponential", 2L),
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
  tight <- suppressWarnings(fit_hmm(x, k, family = family, seed = 1,
                                    tol = 1e-11, max_iter = 1e5))
  le <- sapply(seq_len(k), function(j) density_of(family, fit$emission, j)(x))
  again <- hmm_posterior(le, log(fit$transition), log(fit$initial))$loglik
  peer <- if (have_peer) peer_best(x, family, k) else NA_real_
  data.frame(series = cs[[1]], family = family, k = k,
             pellandro = round(fit$loglik, 4), peer_best = round(peer, 4),
             difference = signif(fit$loglik - peer, 3),
             recomputed_diff = signif(again - fit$loglik, 2),
             iterations = fit$iterations,
             tight = round(tight$loglik, 4),
             tight_difference = signif(tight$loglik - peer, 3),
             tight_iterations = tight$iterations)
})
tab <- do.call(rbind, rows)
cat("log-likelihoods: fit_hmm(seed = 1, five starts; tight: tol = 1e-11)",
    "against the best of ten HiddenMarkov::BaumWelch() starts\n")
print(tab, row.names = FALSE)

# Several series: four stock indices' daily log returns, k = 2, against a
# plain EM written on hmm_posterior() from the DAX's quartiles.
r <- diff(log(EuStockMarkets))
m <- matrix(r, nrow(r), dimnames = list(NULL, colnames(r)))
plain_em <- function(x, iterations, diagonal = FALSE) {
  q <- quantile(x[, 1], c(0.25, 0.75))
  mean <- rbind(colMeans(x[x[, 1] < q[1], ]), colMeans(x[x[, 1] > q[2], ]))
  s0 <- cov(x)
  if (diagonal) s0 <- diag(diag(s0))
  cov <- array(s0, c(ncol(x), ncol(x), 2))
  tr <- matrix(c(0.9, 0.1, 0.1, 0.9), 2)
  init <- c(0.5, 0.5)
  for (i in seq_len(iterations)) {
    le <- sapply(1:2, function(j) {
      ch <- chol(cov[, , j])
      q <- backsolve(ch, t(x) - mean[j, ], transpose = TRUE)
      -0.5 * colSums(q^2) - sum(log(diag(ch))) - ncol(x) / 2 * log(2 * pi)
    })
    fb <- hmm_posterior(le, log(tr), log(init))
    for (j in 1:2) {
      w <- fb$gamma[, j] / sum(fb$gamma[, j])
      mean[j, ] <- colSums(w * x)
      dev <- sweep(x, 2, mean[j, ])
      cov[, , j] <- crossprod(dev * w, dev)
      if (diagonal) cov[, , j] <- diag(diag(cov[, , j]))
    }
    tr <- fb$xi / rowSums(fb$xi)
    init <- fb$gamma[1, ]
  }
  fb$loglik
}
multi <- do.call(rbind, lapply(c("full", "diagonal"), function(cv) {
  t0 <- proc.time()[["elapsed"]]
  fit <- fit_hmm(r, 2, seed = 1, covariance = cv)
  elapsed <- proc.time()[["elapsed"]] - t0
  tight <- fit_hmm(r, 2, seed = 1, covariance = cv, tol = 1e-11,
                   max_iter = 5000)
  em <- plain_em(m, 1000, diagonal = cv == "diagonal")
  data.frame(covariance = cv, pellandro = round(fit$loglik, 4),
             iterations = fit$iterations, seconds = round(elapsed, 2),
             tight = round(tight$loglik, 4),
             tight_iterations = tight$iterations,
             plain_em_1000 = round(em, 4),
             tight_difference = signif(tight$loglik - em, 3))
}))
cat("\ndiff(log(EuStockMarkets)), k = 2: fit_hmm(seed = 1; tight: tol = 1e-11)",
    "against a plain EM of 1000 iterations\n")
print(multi, row.names = FALSE)
