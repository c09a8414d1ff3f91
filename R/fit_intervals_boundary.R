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

# Identifiability -------------------------------------------------------------
# Inside the parameter space the likelihood can still be flat along some
# direction, where the data cannot tell the parameters on it apart:
#   - kappa_p and kappa_s equal to within `same_rate` relatively: the two
#     components are then one mean-reverting process, whose variance is
#     sig2 * (1 + var_ratio), so var_ratio (and with it sig2, and noise_rate
#     in its units) moves along a ridge of equal likelihood;
#   - an eigenvalue of the Hessian of the negative profile log-likelihood on
#     the log scale (which does not depend on the unit) below
#     `flat_curvature`: a standard error of more than 30 along that
#     direction on the log scale, a 95% confidence interval spanning a
#     factor of 1e25 either way. The free parameters loaded on such a
#     direction (by more than 0.3 of its unit vector) are not identified.
# Well-identified fits lie far from both: on simulated series of 1000 to
# 3000 intervals the smallest eigenvalue is 0.05 to 4 and the decay rates
# differ by a factor of 5 or more; the coal-mining gaps (kappa_p and
# kappa_s 0.5% apart) have -2.5e-7 and the gaps between trading days
# 7e-5.
same_rate <- 0.01
flat_curvature <- 1e-3

# The parameters that the fit at log-scale parameters `theta` (of `free`,
# with the point `p` in the internal unit) does not identify, besides those
# in `held` (already without a standard error): the labels for `$boundary`,
# the reasons for the warning and the names, in the order of
# interval_param_names. The Hessian is that
# of hessian_vcov() over the same parameters, from the same points (`nll`
# remembers them), taken again without each flat direction until none is
# left.
unidentified_of <- function(theta, nll, p, free, held) {
  labels <- character()
  why <- character()
  out <- character()
  names(theta) <- free
  ridge <- intersect(c("var_ratio", "noise_rate"), setdiff(free, held))
  rel <- abs(p[["kappa_p"]] - p[["kappa_s"]]) /
    max(p[["kappa_p"]], p[["kappa_s"]])
  if (length(ridge) && is.finite(rel) && rel < same_rate) {
    pct <- format(signif(100 * rel, 2), scientific = FALSE)
    labels <- sprintf(paste0(
      "kappa_p and kappa_s equal to within %s%%, so %s %s not identified ",
      "(the two components cannot be told apart)"), pct,
      paste(ridge, collapse = " and "), if (length(ridge) > 1L) "are" else
        "is")
    why <- sprintf(paste0(
      "kappa_p and kappa_s are equal to within %s%%, so the two components ",
      "cannot be told apart"), pct)
    out <- ridge
  }
  repeat {
    inner <- setdiff(free, c(held, out))
    if (!length(inner)) break
    sub <- function(t) {
      full <- theta
      full[inner] <- t
      nll(full)
    }
    h <- tryCatch(stats::optimHess(theta[inner], sub),
                  error = function(e) NULL)
    if (is.null(h) || !all(is.finite(h))) break
    e <- eigen((h + t(h)) / 2, symmetric = TRUE)
    flat <- e$values < flat_curvature
    if (!any(flat)) break
    load <- apply(abs(e$vectors[, flat, drop = FALSE]), 1L, max)
    new <- inner[load > 0.3]
    if (!length(new)) new <- inner[which.max(load)]
    labels <- c(labels, sprintf(
      "%s not identified (the likelihood is flat along %s)",
      paste(new, collapse = ", "),
      if (length(new) > 1L) "a direction of them" else "it"))
    why <- c(why, sprintf("the likelihood is flat along %s%s",
                          if (length(new) > 1L) "a direction of " else "",
                          paste(new, collapse = ", ")))
    out <- c(out, new)
  }
  list(labels = labels, why = why,
       held = intersect(interval_param_names, out))
}

# The phrases of `$boundary` that unidentified_of() adds (the others are
# those of boundary_of(), at the edge of the parameter space).
is_unidentified_label <- function(labels) {
  grepl("not identified", labels, fixed = TRUE)
}

# Which component of a fit with parameters `p` is the fast one, for print()
# and plot(): `fast` is "X_p" or "X_s", or NA when the decay rates are
# equal to within `same_rate`; `words` says so in a sentence. The fit
# reports X_p as the fast component when all four parameters are free;
# fixed decay rates, or a twin outside the bounds of the search, can leave
# X_p the slower one, which is said rather than mislabelled.
component_roles <- function(p, free) {
  kp <- p[["kappa_p"]]
  ks <- p[["kappa_s"]]
  rel <- abs(kp - ks) / max(kp, ks)
  if (!is.finite(rel) || rel < same_rate) {
    return(list(fast = NA_character_, words = sprintf(paste0(
      "X_p and X_s decay at the same rate (to within %s%%): neither is the ",
      "fast component."), format(100 * same_rate))))
  }
  if (kp > ks) {
    return(list(fast = "X_p", words = paste0(
      "X_p is the fast component (kappa_p > kappa_s), X_s the slow one.")))
  }
  fixed <- setdiff(interval_param_names, free)
  why <- if (!length(fixed)) {
    "the exchanged fit lies outside the bounds of the search"
  } else {
    sprintf("with %s fixed the components are not exchanged",
            paste(fixed, collapse = ", "))
  }
  list(fast = "X_s", words = sprintf(paste0(
    "X_p is the slow component here (kappa_p < kappa_s, %s), X_s the fast ",
    "one."), why))
}
