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
