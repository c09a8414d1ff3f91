# Whether fit_intervals() with its defaults reaches the best point of a much
# wider search, what the whole fit costs at n = 1e5 in evaluations of the
# likelihood, and whether a fit agrees across time units.
#
# 1. The best point: on real and simulated series, gate on (default) and off
#    (`scale = Inf`), the default fit's LL_star against the best of a
#    50-start search (written here, on the package's evaluation alone):
#    L-BFGS-B from the default start and 49 quasi-random points spread over
#    a factor of 1000 either way of it on the log scale, inside the box of
#    the fit, each run to convergence and the best one restarted until it
#    no longer improves.
# 2. The cost: the whole default fit of a series of 1e5 intervals under
#    future's sequential plan, over the median time of one interval_loglik()
#    call at the fitted parameters, in interleaved rounds.
# 3. The units: the fit in units 1e-3, 1, 60 and 3600, largest relative
#    difference of the parameters and fitted intervals from unit 1.
#
# Environment variables: PELLANDRO_BENCH_CORES (default 4, for part 1),
# PELLANDRO_BENCH_PARTS (comma-separated subset of "best,cost,units").
library(Pellandro)
cores <- as.integer(Sys.getenv("PELLANDRO_BENCH_CORES", "4"))
parts <- strsplit(Sys.getenv("PELLANDRO_BENCH_PARTS", "best,cost,units"),
                  ",")[[1]]

sim_sets <- list(
  slow = list(params = c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1,
                         noise_rate = 0.02), nu0 = 1, sig2 = 0.04),
  fast_time = list(params = c(kappa_p = 2, kappa_s = 0.2, var_ratio = 2,
                              noise_rate = 0.01), nu0 = 4, sig2 = 0.3),
  slower = list(params = c(kappa_p = 0.2, kappa_s = 0.02, var_ratio = 0.5,
                           noise_rate = 0.05), nu0 = 1, sig2 = 0.01)
)
sim <- function(set, n, seed = 7) {
  s <- sim_sets[[set]]
  simulate_intervals(n, params = s$params, nu0 = s$nu0, sig2 = s$sig2,
                     seed = seed)
}

real_series <- function() {
  coal <- diff(sort(boot::coal$date))
  out <- list(
    coal_gaps = coal[coal > 0],
    geyser_waiting = MASS::geyser$waiting,
    geyser_duration = MASS::geyser$duration,
    faithful_waiting = faithful$waiting,
    faithful_eruptions = faithful$eruptions
  )
  if (requireNamespace("changepoint", quietly = TRUE)) {
    e <- new.env()
    utils::data("ftse100", package = "changepoint", envir = e)
    out$ftse100_gaps <- as.numeric(diff(e$ftse100[, 1]))
  }
  out
}

quiet <- function(expr) suppressWarnings(expr)

# The 50-start reference, in the internal unit of the series (the mean
# interval), on the log scale, in the default box of the fit.
reference_search <- function(rr, gate, n_starts = 50L, spread = log(1000)) {
  u <- Pellandro:::interval_unit(rr)
  ri <- rr / u
  p0 <- Pellandro:::default_start(ri)
  sc <- Pellandro:::natural_scale(ri)
  lower <- log(sc) - log(1e8)
  upper <- log(sc) + log(1e8)
  nll <- function(theta) {
    p <- stats::setNames(exp(theta), names(p0))
    v <- Pellandro:::evaluate_internal(ri, p, gate, FALSE)$LL_star
    if (is.finite(v)) -v else 1e10
  }
  halton <- function(k) {
    vapply(c(2, 3, 5, 7), function(b) {
      i <- k; f <- 1; r <- 0
      while (i > 0) { f <- f / b; r <- r + f * (i %% b); i <- i %/% b }
      r
    }, numeric(1))
  }
  fit_from <- function(theta) {
    res <- tryCatch(stats::optim(theta, nll, method = "L-BFGS-B",
                                 lower = lower, upper = upper,
                                 control = list(maxit = 1000)),
                    error = function(e) NULL)
    if (is.null(res)) list(par = theta, value = nll(theta)) else res
  }
  runs <- lapply(seq_len(n_starts), function(k) {
    theta <- log(p0)
    if (k > 1L) theta <- theta + spread * (2 * halton(k - 1L) - 1)
    fit_from(pmin(pmax(theta, lower), upper))
  })
  best <- runs[[which.min(vapply(runs, `[[`, 0, "value"))]]
  repeat {
    again <- fit_from(best$par)
    if (!(again$value < best$value - 1e-9)) break
    best <- again
  }
  -best$value
}

if ("best" %in% parts) {
  series <- c(real_series(),
              list(sim_slow_1e3 = sim("slow", 1e3),
                   sim_slow_1e4 = sim("slow", 1e4),
                   sim_fast_time_1e3 = sim("fast_time", 1e3),
                   sim_fast_time_1e4 = sim("fast_time", 1e4),
                   sim_slower_1e3 = sim("slower", 1e3),
                   sim_slower_1e4 = sim("slower", 1e4)))
  gates <- list(on = gate_control(), off = gate_control(scale = Inf))
  jobs <- expand.grid(series = names(series), gate = names(gates),
                      stringsAsFactors = FALSE)
  one <- function(j) {
    rr <- series[[jobs$series[j]]]
    g <- gates[[jobs$gate[j]]]
    t0 <- proc.time()[["elapsed"]]
    fit <- quiet(fit_intervals(rr, gate = g))
    t_fit <- proc.time()[["elapsed"]] - t0
    ref <- reference_search(rr, g)
    c(n = length(rr), default = fit$LL_star, best50 = max(ref, fit$LL_star),
      reference = ref, seconds = t_fit)
  }
  res <- parallel::mclapply(seq_len(nrow(jobs)), one, mc.cores = cores)
  tab <- cbind(jobs, do.call(rbind, res))
  tab$gap <- tab$best50 - tab$default
  tab$met <- tab$gap <= 1e-3
  print(tab, digits = 10, row.names = FALSE)
  cat(sprintf("within 1e-3 of the 50-start best: %d of %d\n", sum(tab$met),
              nrow(tab)))
}

if ("cost" %in% parts) {
  x <- simulate_intervals(1e5, params = c(kappa_p = 0.5, kappa_s = 0.05,
                                          var_ratio = 1, noise_rate = 0.02),
                          nu0 = 1, sig2 = 0.04, seed = 7)
  if (requireNamespace("future", quietly = TRUE)) future::plan("sequential")
  fit <- fit_intervals(x)
  p <- coef(fit)
  t_fit <- t_eval <- numeric()
  for (round in 1:3) {
    t_fit <- c(t_fit, system.time(fit_intervals(x))[["elapsed"]])
    t_eval <- c(t_eval, replicate(15, {
      t0 <- Sys.time()
      interval_loglik(x, p)
      as.numeric(Sys.time() - t0, units = "secs")
    }))
  }
  cat(sprintf(paste0("n = 1e5: LL_star %.8f; fit median %.3f s, one ",
                     "evaluation median %.2f ms; ratio %.0f (target 300)\n"),
              fit$LL_star, stats::median(t_fit), 1e3 * stats::median(t_eval),
              stats::median(t_fit) / stats::median(t_eval)))
}

if ("units" %in% parts) {
  cases <- list(interval_series = as.numeric(interval_series),
                sim_slow_1e3 = sim("slow", 1e3),
                sim_fast_time_1e3 = sim("fast_time", 1e3),
                sim_slower_1e3 = sim("slower", 1e3),
                sim_slow_1e4 = sim("slow", 1e4),
                sim_fast_time_1e4 = sim("fast_time", 1e4),
                sim_slower_1e4 = sim("slower", 1e4),
                sim_slow_1e5 = sim("slow", 1e5))
  for (nm in names(cases)) {
    rr <- cases[[nm]]
    ref <- fit_intervals(rr)
    for (c in c(1e-3, 60, 3600)) {
      w <- NULL
      fit <- withCallingHandlers(fit_intervals(rr * c), warning = function(e) {
        w <<- c(w, class(e)[1L])
        invokeRestart("muffleWarning")
      })
      scale <- c(1 / c, 1 / c, 1, c)
      dp <- max(abs(coef(fit) / (coef(ref) * scale) - 1))
      df <- max(abs(fitted(fit) / (fitted(ref) * c) - 1))
      cat(sprintf("%-18s unit %-6g parameters %.1e fitted %.1e%s%s\n", nm, c,
                  dp, df, if (length(ref$boundary)) " (boundary)" else "",
                  if (length(w)) paste0(" warnings: ", paste(w, collapse = ","))
                  else ""))
    }
  }
}
