# The gate of the interval model against its bias: fits of series simulated
# by simulate_intervals() with known parameters, under several gate
# settings, on clean series and on series with abrupt changes. Reports the
# mean estimate of each parameter relative to the truth.
#
#   R_LIBS=.lib Rscript bench/bench-interval-gate.R
#
# Runs for a few minutes on 4 cores (set PELLANDRO_BENCH_CORES to change).
# Scenarios:
#   clean      the simulated series as drawn;
#   artefacts  1% of the events mis-detected: half of them missed (an
#              interval merged with the next) and half spurious (an interval
#              split in two at a uniform point), the artefacts of event
#              detection that the gate is meant for;
#   shift      the baseline rate nu0 steps up by 30% after the first half of
#              the series (two simulated halves joined).
library(Pellandro)

cores <- as.integer(Sys.getenv("PELLANDRO_BENCH_CORES", "4"))
n <- 3000L
reps <- 48L
settings <- list(
  slow = list(params = c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1,
                         noise_rate = 0.02), nu0 = 1, sig2 = 0.04),
  slower = list(params = c(kappa_p = 0.2, kappa_s = 0.02, var_ratio = 0.5,
                           noise_rate = 0.05), nu0 = 1, sig2 = 0.01),
  fast_time = list(params = c(kappa_p = 2, kappa_s = 0.2, var_ratio = 2,
                              noise_rate = 0.01), nu0 = 4, sig2 = 0.3)
)
gates <- list(
  "off (scale = Inf)" = gate_control(scale = Inf),
  "scale = 1, power = 2 (former default)" = gate_control(scale = 1, power = 2, cut = Inf),
  "scale = 1, power = 8" = gate_control(scale = 1, power = 8, cut = Inf),
  "scale = 1, power = 16" = gate_control(scale = 1, power = 16, cut = Inf),
  "scale = 1, power = 8, cut = 2 (default)" = gate_control()
)

with_artefacts <- function(rr, rate = 0.01) {
  set.seed(attr(rr, "seed") + 1e5)
  k <- sort(sample.int(length(rr) - 1L, round(rate * length(rr))))
  missed <- k[seq_along(k) %% 2L == 1L]
  spurious <- setdiff(k, missed)
  out <- as.list(rr)
  for (i in spurious) {
    u <- stats::runif(1)
    out[[i]] <- rr[i] * c(u, 1 - u)
  }
  for (i in missed) {
    out[[i]] <- rr[i] + rr[i + 1L]
    out[[i + 1L]] <- numeric()
  }
  unlist(out)
}

draw <- function(s, seed, scenario) {
  if (scenario == "shift") {
    a <- simulate_intervals(n %/% 2L, s$params, s$nu0, s$sig2, seed = seed)
    b <- simulate_intervals(n - n %/% 2L, s$params, 1.3 * s$nu0, s$sig2,
                            seed = seed + 5e4)
    return(c(a, b))
  }
  rr <- simulate_intervals(n, s$params, s$nu0, s$sig2, seed = seed)
  if (scenario == "artefacts") {
    attr(rr, "seed") <- seed
    rr <- with_artefacts(rr)
  }
  rr
}

jobs <- expand.grid(rep = seq_len(reps), setting = names(settings),
                    scenario = c("clean", "artefacts", "shift"),
                    stringsAsFactors = FALSE)
one_job <- function(j) {
  s <- settings[[jobs$setting[j]]]
  rr <- draw(s, 1000L + jobs$rep[j], jobs$scenario[j])
  do.call(rbind, lapply(names(gates), function(g) {
    fit <- tryCatch(suppressWarnings(fit_intervals(rr, gate = gates[[g]])),
                    error = function(e) NULL)
    est <- if (is.null(fit)) rep(NA_real_, 4L) else coef(fit)
    data.frame(setting = jobs$setting[j], scenario = jobs$scenario[j],
               rep = jobs$rep[j], gate = g,
               t(est / s$params), stringsAsFactors = FALSE)
  }))
}
t0 <- Sys.time()
res <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), one_job,
                                         mc.cores = cores))
elapsed <- as.numeric(Sys.time() - t0, units = "mins")
out <- Sys.getenv("PELLANDRO_BENCH_OUT")
if (nzchar(out)) saveRDS(res, out)

# Mean estimate / truth per setting, scenario and gate.
tab <- stats::aggregate(cbind(kappa_p, kappa_s, var_ratio, noise_rate) ~
                          scenario + setting + gate, data = res, FUN = mean)
tab <- tab[order(match(tab$scenario, c("clean", "artefacts", "shift")),
                 tab$setting, match(tab$gate, names(gates))), ]
cat(sprintf(paste0("Mean estimate / truth over %d series of n = %d per row ",
                   "(%.1f min on %d cores)\n\n"), reps, n, elapsed, cores))
cat("| scenario | setting | gate | kappa_p | kappa_s | var_ratio | noise_rate |\n")
cat("|---|---|---|---|---|---|---|\n")
for (i in seq_len(nrow(tab))) {
  cat(sprintf("| %s | %s | %s | %.3f | %.3f | %.3f | %.3f |\n",
              tab$scenario[i], tab$setting[i], tab$gate[i], tab$kappa_p[i],
              tab$kappa_s[i], tab$var_ratio[i], tab$noise_rate[i]))
}
# The two parameters the gate moves most, as the mean absolute relative bias
# over the settings of each scenario.
bias <- stats::aggregate(cbind(kappa_p = abs(kappa_p - 1),
                               noise_rate = abs(noise_rate - 1)) ~
                           scenario + gate, data = tab, FUN = mean)
cat("\nMean |estimate / truth - 1| over the settings:\n")
print(bias[order(bias$scenario, bias$gate), ], row.names = FALSE, digits = 3)
# Monte Carlo standard error of the means above, and the medians.
mcse <- stats::aggregate(cbind(kappa_p, noise_rate) ~ scenario + setting + gate,
                         data = res, FUN = function(x) stats::sd(x) / sqrt(length(x)))
med <- stats::aggregate(cbind(kappa_p, noise_rate) ~ scenario + setting + gate,
                        data = res, FUN = stats::median)
cat("\nMonte Carlo standard errors of the means, and medians (clean series):\n")
both <- merge(mcse, med, by = c("scenario", "setting", "gate"),
              suffixes = c("_mcse", "_median"))
print(both[both$scenario == "clean", ], row.names = FALSE, digits = 3)
