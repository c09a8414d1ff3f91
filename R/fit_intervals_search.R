# The search behind fit_intervals(): starting points, one optimiser run per
# start, the memo of likelihood values, the table of starts, the failure
# message and the covariance from the Hessian.

# The same model with the roles of the two components exchanged.
swap_components <- function(p) {
  c(kappa_p = p[["kappa_s"]], kappa_s = p[["kappa_p"]],
    var_ratio = 1 / p[["var_ratio"]],
    noise_rate = p[["noise_rate"]] / p[["var_ratio"]])
}

# Natural scale of each parameter: decay rates per mean interval, noise per
# unit of time in units of sig2.
natural_scale <- function(rr) {
  m <- mean(rr)
  c(kappa_p = 1 / m, kappa_s = 1 / m, var_ratio = 1, noise_rate = m)
}

default_start <- function(rr) {
  natural_scale(rr) * c(0.5, 0.05, 1, 0.1)
}

# Point k (k = 0, 1, ...) of a d-dimensional Halton sequence, shifted so that
# point 0 is the centre of the cube.
quasi_random <- function(k, d) {
  primes <- c(2, 3, 5, 7)[seq_len(d)]
  vapply(primes, function(b) {
    i <- k
    f <- 1
    r <- 0
    while (i > 0) {
      f <- f / b
      r <- r + f * (i %% b)
      i <- i %/% b
    }
    (r + 0.5) %% 1
  }, numeric(1))
}

run_start <- function(theta, nll, free, method, dots) {
  out <- list(theta_start = theta, LL_start = NA_real_, theta = theta,
              LL_star = NA_real_, convergence = NA_integer_, message = "",
              counts = c(`function` = NA_integer_, gradient = NA_integer_),
              error = NULL)
  if (!length(free)) {
    v <- -nll(theta)
    out$LL_start <- out$LL_star <- if (v > -1e10) v else -Inf
    out$convergence <- 0L
    out$counts[] <- 0L
    if (!is.finite(out$LL_star)) {
      out$error <- "the likelihood cannot be evaluated"
    }
    return(out)
  }
  v0 <- nll(theta)
  out$LL_start <- if (v0 < 1e10) -v0 else -Inf
  if (!is.finite(out$LL_start)) {
    out$error <- "the likelihood cannot be evaluated"
    return(out)
  }
  res <- tryCatch(
    do.call(stats::optim, c(list(par = theta, fn = nll, method = method),
                            dots)),
    error = function(e) e
  )
  if (inherits(res, "error")) {
    out$error <- paste("the optimiser failed:", conditionMessage(res))
    return(out)
  }
  if (!(res$value < 1e10)) {
    out$error <- "the optimiser ended where the likelihood cannot be evaluated"
    return(out)
  }
  out$theta <- res$par
  out$LL_star <- -res$value
  out$convergence <- as.integer(res$convergence)
  out$message <- if (is.null(res$message)) "" else res$message
  out$counts <- res$counts
  out
}

# f, with each value kept by the exact bits of its argument (a numeric
# vector): the search asks for many points twice. Its first step repeats
# the start value, and where a parameter sits at a bound of L-BFGS-B, the
# numerical gradient's step towards the bound lands on the point itself (on
# a series whose fit lies at the edge, 168 of 392 evaluations). The
# log-likelihood is a function of the parameters alone, so the values, and
# with them the path of the search, are those of evaluating every time.
remember_by_bits <- function(f) {
  known <- new.env(hash = TRUE, parent = emptyenv())
  function(theta) {
    key <- paste(c("at", sprintf("%a", theta)), collapse = " ")
    v <- known[[key]]
    if (is.null(v)) {
      v <- f(theta)
      assign(key, v, envir = known)
    }
    v
  }
}

start_table <- function(runs, free, to_user_params) {
  vals <- do.call(rbind, lapply(runs, function(r) {
    to_user_params(r$theta_start)[free]
  }))
  if (is.null(vals) || !length(free)) {
    vals <- matrix(numeric(), length(runs), 0L)
  }
  colnames(vals) <- free
  data.frame(start = seq_along(runs), vals,
             LL_start = vapply(runs, function(r) r$LL_start, numeric(1)),
             LL_star = vapply(runs, function(r) r$LL_star, numeric(1)),
             convergence = vapply(runs, function(r) r$convergence,
                                  integer(1)),
             error = vapply(runs, function(r) {
               if (is.null(r$error)) NA_character_ else r$error
             }, character(1)),
             row.names = NULL, check.names = FALSE)
}

fit_failure_message <- function(runs, to_params, starts) {
  p <- to_params(runs[[1L]]$theta_start)
  at <- paste(names(p), vapply(p, format, "", digits = 4), sep = " = ",
              collapse = ", ")
  if (starts == 1L) {
    sprintf(paste0("The interval model cannot be fitted: at the start values ",
                   "(%s), %s. Give other `start` values or use `n_starts` > 1."),
            at, runs[[1L]]$error)
  } else {
    sprintf(paste0("The interval model cannot be fitted: all %d starts ",
                   "failed (the first at %s: %s)."), starts, at,
            runs[[1L]]$error)
  }
}

# Covariance of the parameters from the numerical Hessian of the negative
# profile log-likelihood on the log scale (which does not depend on the
# unit); the delta method carries it back (d p / d theta = p). Parameters in
# `held` (at the edge of the parameter space, where the likelihood is flat)
# get no standard error, and the Hessian is taken over the others with them
# held where they are.
hessian_vcov <- function(theta, nll, params, free, held = character()) {
  vc <- matrix(NA_real_, 4L, 4L,
               dimnames = list(interval_param_names, interval_param_names))
  se <- stats::setNames(rep(NA_real_, 4L), interval_param_names)
  names(theta) <- free
  inner <- setdiff(free, held)
  if (!length(inner)) return(list(vcov = vc, se = se))
  sub <- function(t) {
    full <- theta
    full[inner] <- t
    nll(full)
  }
  h <- tryCatch(stats::optimHess(theta[inner], sub), error = function(e) NULL)
  inv <- if (!is.null(h) && all(is.finite(h))) {
    tryCatch(solve(h), error = function(e) NULL)
  }
  if (is.null(inv) || any(!is.finite(diag(inv))) || any(diag(inv) <= 0)) {
    return(list(vcov = vc, se = se))
  }
  jac <- params[inner]
  vc[inner, inner] <- inv * outer(jac, jac)
  se[inner] <- sqrt(diag(vc)[inner])
  list(vcov = vc, se = se)
}

# The search of fit_intervals() ------------------------------------------------
#
# Start 1 is the given (or default) start; starts 2 to n_starts - 1 spread
# over a factor of 10 either way of it (quasi_random()); the last start, when
# there are two or more and the method is L-BFGS-B, is the best point of a
# coarse global stage: `wide_points` points of the same design spread over a
# factor of `wide_factor` either way on the log scale, each evaluated once.
# Every start runs the optimiser; the best one is then polished by
# quasi-Newton steps from the numerical Hessian (polish_newton()), which
# take an interior maximum to the precision of the numerical gradient: the
# search ends at the same point, up to rounding, in every time unit. Where
# the polish stops short, the winner is restarted until a restart no longer
# improves it (a fresh start of L-BFGS-B forgets the curvature it had
# gathered, which on a ridge can stop it early) and polished again.
#
# On a long series (more than `sub_factor * sub_length` intervals) the
# starts and the global stage run on a shorter one (search_subseries()), each
# evaluation a small fraction of one on the whole series; the start whose
# end is best on the whole series is continued there, by the quasi-Newton
# steps from the Hessian of the shorter series (scaled to the length of the
# whole one), or by the optimiser where that fails. The other starts keep
# their end on the shorter series (their `LL_star` is the whole series' value
# there): they cannot win.
wide_points <- 48L
wide_factor <- 1e4
sub_length <- 2500L
sub_factor <- 3L

# The shorter series the starts search on (its first `sub_length`
# intervals, or a twentieth of the series where that is more, so that the
# continuation on a very long series starts close to its maximum), or NULL
# for the whole one.
search_subseries <- function(ri) {
  m <- max(sub_length, ceiling(length(ri) / 20))
  if (length(ri) > sub_factor * m) ri[seq_len(m)] else NULL
}

# The runs of run_start(), one per start, the winner continued and polished.
# `nll` is the negative log-likelihood of the whole series, `nll_sub` that
# of the shorter one (or NULL); `begin(k)` and `end(k)` mark start k
# (the last start for the global stage, the winner for its polish) for the
# progress report.
search_starts <- function(theta0, n_starts, free, method, dots, nll,
                          nll_sub = NULL, n_ratio = 1, begin = function(k) NULL,
                          end = function(k) NULL) {
  d <- length(free)
  bounded <- method == "L-BFGS-B"
  clamp <- function(theta) {
    if (bounded) pmin(pmax(theta, dots$lower), dots$upper) else theta
  }
  thetas <- lapply(seq_len(n_starts), function(k) {
    clamp(theta0 + log(10) * (2 * quasi_random(k - 1L, d) - 1))
  })
  f <- if (is.null(nll_sub)) nll else nll_sub
  if (bounded && d > 0L && n_starts >= 2L) {
    begin(n_starts)
    pool <- lapply(seq_len(wide_points), function(k) {
      clamp(theta0 + log(wide_factor) * (2 * quasi_random(k, d) - 1))
    })
    v <- vapply(pool, f, numeric(1))
    if (any(v < failed_nll)) thetas[[n_starts]] <- pool[[which.min(v)]]
  }
  runs <- map_starts(seq_len(n_starts), function(k) {
    begin(k)
    run <- run_start(thetas[[k]], f, free, method, dots)
    if (!is.null(nll_sub) && is.null(run$error)) {
      # The start's value and its end, on the whole series.
      v0 <- nll(run$theta_start)
      run$LL_start <- if (v0 < failed_nll) -v0 else -Inf
      run$LL_star <- -nll(run$theta)
      if (!(run$LL_star > -failed_nll)) {
        run$error <- "the likelihood cannot be evaluated"
      }
    }
    end(k)
    run
  })
  ok <- which(vapply(runs, function(r) is.null(r$error), logical(1)))
  if (!length(ok) || !bounded || !d) return(runs)
  k <- ok[which.max(vapply(runs[ok], function(r) r$LL_star, numeric(1)))]
  begin(k)
  best <- runs[[k]]
  polished <- FALSE
  if (!is.null(nll_sub)) {
    # Continue the winner on the whole series: quasi-Newton steps from the
    # shorter series' curvature, or the optimiser where they stop short.
    h <- numeric_hessian(best$theta, nll_sub)
    step <- if (!is.null(h)) {
      polish_newton(best$theta, nll, h * n_ratio, dots$lower, dots$upper)
    }
    if (!is.null(step) && step$converged) {
      best$theta <- step$theta
      best$LL_star <- -step$value
      polished <- TRUE
    } else {
      from <- if (is.null(step)) best$theta else step$theta
      cont <- run_start(from, nll, free, method, dots)
      if (is.null(cont$error) && cont$LL_star >= best$LL_star) {
        best$theta <- cont$theta
        best$LL_star <- cont$LL_star
        best$convergence <- cont$convergence
        best$message <- cont$message
      } else if (!is.null(step) && -step$value > best$LL_star) {
        best$theta <- step$theta
        best$LL_star <- -step$value
      }
    }
  }
  # The winner's own polish; where it stops short (a bound, a flat or
  # indefinite Hessian), restarts of the optimiser and a second polish. A
  # point where the quasi-Newton steps converged is a maximum already.
  if (!polished) {
    for (attempt in 1:2) {
      if (attempt == 2L) {
        again <- restart_best(best, nll, free, method, dots)
        if (identical(again$theta, best$theta)) break
        best <- again
      }
      h <- numeric_hessian(best$theta, nll)
      step <- if (!is.null(h)) {
        polish_newton(best$theta, nll, h, dots$lower, dots$upper)
      }
      if (!is.null(step) &&
          -step$value >= best$LL_star - noise_tolerance(best$LL_star)) {
        best$theta <- step$theta
        best$LL_star <- -step$value
      }
      if (!is.null(step) && step$converged) break
    }
  }
  runs[[k]] <- best
  # The polished winner stays the winner: another start's unpolished end
  # can lie above it by rounding noise alone.
  attr(runs, "winner") <- k
  runs
}

failed_nll <- 1e10

# lapply(ks, one), or, where the user has set a future plan with more than
# one worker, each element as a future on that plan (the results are the
# same: a start draws no random numbers). No plan is set here and no worker
# started; a future that fails is run again here.
map_starts <- function(ks, one) {
  if (length(ks) < 2L || !isNamespaceLoaded("future") ||
      inherits(future::plan(), "sequential") ||
      !isTRUE(suppressWarnings(future::nbrOfWorkers() > 1))) {
    return(lapply(ks, one))
  }
  futures <- lapply(ks, function(k) {
    tryCatch(future::future(quote(one(k)), substitute = FALSE,
                            globals = list(one = one, k = k), seed = FALSE,
                            label = sprintf("interval-start-%d", k)),
             error = function(e) NULL)
  })
  Map(function(f, k) {
    v <- if (!is.null(f)) tryCatch(future::value(f), error = function(e) e)
    if (is.null(v) || inherits(v, "error")) one(k) else v
  }, futures, ks)
}

# Restarts of the optimiser from the best point while they improve it (by
# more than 1e-9 of the log-likelihood per interval's worth of rounding),
# three at most.
restart_best <- function(best, nll, free, method, dots) {
  for (i in 1:3) {
    again <- run_start(best$theta, nll, free, method, dots)
    if (!is.null(again$error) ||
        !(again$LL_star > best$LL_star + 1e-9 * max(1, abs(best$LL_star)))) {
      break
    }
    best$theta <- again$theta
    best$LL_star <- again$LL_star
    best$convergence <- again$convergence
    best$message <- again$message
  }
  best
}

# The gradient of f at theta by fourth-order central differences with step
# h on each coordinate. The log-likelihood carries a rounding noise of a few
# parts in 1e13 of its value; the wide step keeps the noise of the gradient
# far below what decides the maximum of a well-identified fit, and the
# fourth order keeps its truncation error below it too.
numeric_gradient <- function(theta, f, h = 1e-2) {
  vapply(seq_along(theta), function(i) {
    e <- replace(numeric(length(theta)), i, h)
    (8 * (f(theta + e) - f(theta - e)) - (f(theta + 2 * e) - f(theta - 2 * e))) /
      (12 * h)
  }, numeric(1))
}

# The numerical Hessian of f at theta, or NULL when it is not finite and
# positive definite.
numeric_hessian <- function(theta, f) {
  h <- tryCatch(stats::optimHess(theta, f), error = function(e) NULL)
  if (is.null(h) || !all(is.finite(h))) return(NULL)
  h <- (h + t(h)) / 2
  ev <- eigen(h, symmetric = TRUE, only.values = TRUE)$values
  if (!(min(ev) > 1e-10 * max(abs(ev)))) return(NULL)
  h
}

# Quasi-Newton steps on f (a negative log-likelihood) from theta, with the
# inverse Hessian started at solve(h) and updated by BFGS, each step halved
# until f is no higher than before up to its rounding noise (`tol`). Only for
# an interior point: a step that would leave the box [lower, upper] ends the
# polish (the optimiser's job there). Converged when a step moves no
# coordinate by more than 1e-8 on the log scale, or, below 1e-6, when the
# steps stop shrinking (the noise of the gradient reached). Returns the last
# point, its value and whether it converged.
polish_newton <- function(theta, f, h, lower, upper, maxit = 12L) {
  inv <- tryCatch(solve(h), error = function(e) NULL)
  if (is.null(inv)) return(NULL)
  v <- f(theta)
  if (!(v < failed_nll)) return(NULL)
  g <- numeric_gradient(theta, f)
  if (!all(is.finite(g))) return(NULL)
  tol <- noise_tolerance(v)
  converged <- FALSE
  last <- Inf
  for (it in seq_len(maxit)) {
    step <- -drop(inv %*% g)
    if (!all(is.finite(step))) break
    size <- max(abs(step))
    if (size < 1e-8 || (size < 1e-6 && size > last / 2)) {
      converged <- TRUE
      break
    }
    last <- size
    moved <- FALSE
    for (half in 0:6) {
      cand <- theta + step
      if (any(cand <= lower | cand >= upper)) break
      vc <- f(cand)
      if (vc <= v + tol) {
        moved <- TRUE
        break
      }
      step <- step / 2
    }
    if (!moved) break
    gc <- numeric_gradient(cand, f)
    if (!all(is.finite(gc))) break
    s <- cand - theta
    y <- gc - g
    sy <- sum(s * y)
    if (sy > 0) {
      rho <- 1 / sy
      m <- diag(length(s)) - rho * outer(s, y)
      inv <- m %*% inv %*% t(m) + rho * outer(s, s)
    }
    theta <- cand
    v <- vc
    g <- gc
  }
  list(theta = theta, value = v, converged = converged)
}

# Differences of a log-likelihood of value v below this are rounding noise.
noise_tolerance <- function(v) 2e-12 * max(1, abs(v))
