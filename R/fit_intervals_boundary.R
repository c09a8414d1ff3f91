# The edge of the parameter space, for fit_intervals().
# Where the profile likelihood is largest at the edge, the optimiser stops
# at a point where some parameters no longer matter; their standard errors
# are not defined. In the internal unit (intervals near 1), the edges are:
#   - a free parameter at (or beyond) a bound of the search (L-BFGS-B's box,
#     or the default range of 1e8 either way of the natural scale for the
#     other methods);
#   - a component whose variance vanishes: its share of the variance of the
#     observation over one mean interval below 1e-6 (a very fast component
#     too, whose integral over an interval averages out);
#   - the noise dominating: both components vanish; or the noise vanishing;
#   - a decay rate that vanishes: the component keeps a correlation above
#     0.999 across the whole series, a constant level;
#   - sig2 at the floor of the computation.
# Returns the labels and the free parameters whose standard errors are
# undefined there.
boundary_of <- function(p, free, ri, sig2, theta, box) {
  labels <- character()
  held <- character()
  add <- function(label, pars) {
    labels <<- c(labels, label)
    held <<- union(held, intersect(pars, free))
  }
  if (!is.finite(sig2) || sig2 <= 1e-12 * (1 + 1e-9)) {
    add("sig2 at the floor of the computation", interval_param_names)
  }
  if (length(free)) {
    lower <- rep_len(box$lower, length(free))
    upper <- rep_len(box$upper, length(free))
    tol <- 1e-3
    for (k in seq_along(free)) {
      if (theta[k] <= lower[k] + tol) {
        add(sprintf("%s at the lower bound of the search", free[k]), free[k])
      } else if (theta[k] >= upper[k] - tol) {
        add(sprintf("%s at the upper bound of the search", free[k]), free[k])
      }
    }
  }
  r <- mean(ri)
  # Variance of the integral over a time r of a mean-reverting component of
  # decay rate k and stationary variance 1; r^2 as k vanishes.
  q <- function(k) {
    x <- k * r
    if (x < 1e-4) r^2 * (1 - x / 3) else 2 * (x - 1 + exp(-x)) / k^2
  }
  v <- c(X_p = p[["var_ratio"]] * q(p[["kappa_p"]]), X_s = q(p[["kappa_s"]]),
         noise = p[["noise_rate"]] * r)
  share <- v / sum(v)
  if (all(is.finite(share))) {
    if (share[["X_p"]] < 1e-6 && share[["X_s"]] < 1e-6) {
      add("the noise dominates (both components vanish)", interval_param_names)
    } else {
      if (share[["X_p"]] < 1e-6) {
        add("the variance of X_p vanishes", c("kappa_p", "var_ratio"))
      }
      if (share[["X_s"]] < 1e-6) {
        add("the variance of X_s vanishes",
            c("kappa_s", "var_ratio", "noise_rate"))
      }
    }
    if (share[["noise"]] < 1e-6 && "noise_rate" %in% free) {
      add("the noise vanishes", "noise_rate")
    }
  }
  span <- sum(ri)
  for (k in c("kappa_p", "kappa_s")) {
    if (k %in% free && p[[k]] * span < 1e-3 &&
        !any(startsWith(labels, k))) {
      add(sprintf("%s vanishes (%s is constant over the series)", k,
                  if (k == "kappa_p") "X_p" else "X_s"), k)
    }
  }
  list(labels = labels, held = intersect(interval_param_names, held))
}
