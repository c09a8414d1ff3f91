# hmm_decode() and hmm_posterior(): the model reaches the routines the right
# way round, improper and impossible models, bad input gets classed errors,
# and the argument sweep (with fit_hmm()).

test_that("decoding and posteriors match enumeration of all paths", {
  set.seed(31)
  for (draw in 1:4) {
    h <- random_hmm(5, 3)
    paths <- all_paths(5, 3)
    scores <- apply(paths, 1, path_log_score, h$log_emission,
                    h$log_transition, h$log_initial)
    expect_identical(
      hmm_decode(h$log_emission, h$log_transition, h$log_initial),
      unname(as.integer(paths[which.max(scores), ])))
    post <- hmm_posterior(h$log_emission, h$log_transition, h$log_initial)
    w <- exp(scores - max(scores))
    w <- w / sum(w)
    gamma <- sapply(1:3, function(k) colSums(w * (paths == k)))
    expect_equal(post$gamma, unname(gamma), tolerance = 1e-12)
    expect_equal(post$loglik, max(scores) + log(sum(exp(scores - max(scores)))),
                 tolerance = 1e-12)
    # Expected transitions from 1 to 2, counted path by path.
    n12 <- apply(paths, 1, function(p) sum(p[-5] == 1 & p[-1] == 2))
    expect_equal(post$xi[1, 2], sum(w * n12), tolerance = 1e-12)
  }
})

test_that("improper probabilities warn, -Inf is allowed, and values are used as given", {
  le <- matrix(c(-1, -2, -3, -0.5, -1, -4), 3)
  lt <- log(matrix(c(0.9, 0.2, 0.1, 0.8), 2))
  li <- log(c(0.5, 0.5))
  expect_no_warning(hmm_decode(le, lt, li))
  expect_no_warning(hmm_posterior(le, matrix(c(0, -Inf, -Inf, 0), 2), li))
  scaled <- lt + log(2)
  expect_warning(path <- hmm_decode(le, scaled, li),
                 class = "pellandro_warning_probability")
  expect_identical(path, Pellandro:::viterbi_call(le, scaled, li))
  expect_snapshot({
    (expect_warning(hmm_posterior(le, scaled, li)))
    (expect_warning(hmm_posterior(le, lt, c(0, 0))))
    (expect_warning(hmm_decode(le, log(matrix(c(0.9, 0.2, 0.3, 0.8), 2)), li)))
  })
  # An empty series decodes to an empty path with log-likelihood 0.
  expect_identical(hmm_decode(matrix(0, 0, 2), lt, li), integer(0))
  expect_identical(hmm_posterior(matrix(0, 0, 2), lt, li)$loglik, 0)
})

test_that("hmm_decode reports bad input with classed errors", {
  m <- matrix(0, 4, 2)
  lt <- log(matrix(0.5, 2, 2))
  li <- log(c(0.5, 0.5))
  expect_snapshot({
    (expect_error(hmm_decode(c(0, 0), lt, li)))
    (expect_error(hmm_decode(matrix("a", 2, 2), lt, li)))
    (expect_error(hmm_decode(as.data.frame(m), lt, li)))
    (expect_error(hmm_decode(matrix(0, 4, 0), lt, li)))
    (expect_error(hmm_decode(replace(m, 6, NA), lt, li)))
    (expect_error(hmm_decode(replace(m, 3, Inf), lt, li)))
    (expect_error(hmm_decode(m, log(matrix(0.5, 2, 3)), li)))
    (expect_error(hmm_decode(m, c(0, 0, 0, 0), li)))
    (expect_error(hmm_decode(m, replace(lt, 2, NaN), li)))
    (expect_error(hmm_decode(m, lt, log(rep(1 / 3, 3)))))
    (expect_error(hmm_decode(m, lt, "a")))
    (expect_error(hmm_decode(m, lt, c(0, NA))))
    (expect_error(hmm_decode(m, lt, c(Inf, 0))))
  })
})

test_that("hmm_posterior reports bad input with classed errors", {
  m <- matrix(0, 4, 2)
  lt <- log(matrix(0.5, 2, 2))
  li <- log(c(0.5, 0.5))
  expect_snapshot({
    (expect_error(hmm_posterior(list(1), lt, li)))
    (expect_error(hmm_posterior(m, lt)))
    (expect_error(hmm_posterior(m, t(log(matrix(0.5, 2, 3))), li)))
    (expect_error(hmm_posterior(m, lt, li[1])))
  })
  cnd <- tryCatch(hmm_posterior(m, lt, li[1]), error = identity)
  expect_s3_class(cnd, c("pellandro_error_length", "pellandro_error"))
  expect_identical(conditionCall(cnd), quote(hmm_posterior(m, lt, li[1])))
})

test_that("impossible models are errors and huge log densities keep posteriors exact", {
  lt <- log(matrix(0.5, 2, 2))
  li <- log(c(0.5, 0.5))
  stay <- log(diag(2))
  cases <- list(
    "a row of -Inf emissions" = list(replace(matrix(0, 5, 2), c(3, 8), -Inf), lt),
    "transitions forbid the only path" = list(cbind(c(0, -Inf, -Inf), c(-Inf, 0, 0)), stay),
    "one state, -Inf at the end" = list(matrix(c(0, 0, -Inf), 3, 1), matrix(0, 1, 1))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    init <- if (ncol(cs[[1L]]) == 1L) 0 else li
    expect_error(hmm_decode(cs[[1L]], cs[[2L]], init),
                 class = "pellandro_error_value", label = nm)
    expect_error(hmm_posterior(cs[[1L]], cs[[2L]], init),
                 class = "pellandro_error_value", label = nm)
  }
  # -Inf that leaves one path open: decoded, not refused.
  open_path <- cbind(c(0, -Inf, -Inf), c(0, 0, 0))
  expect_identical(hmm_decode(open_path, stay, li), c(2L, 2L, 2L))
  expect_equal(hmm_posterior(open_path, stay, li)$gamma[, 2], c(1, 1, 1))

  # Rows shifted by -2^40 (exactly, on a grid of 2^-10): the same posteriors,
  # the log-likelihood lower by 2^40 per row.
  set.seed(4)
  le <- round(matrix(rnorm(400, -1), 200, 2) * 1024) / 1024
  tr <- log(matrix(c(0.9, 0.2, 0.1, 0.8), 2))
  ref <- hmm_posterior(le, tr, li)
  far <- hmm_posterior(le - 2^40, tr, li)
  expect_equal(far$gamma, ref$gamma, tolerance = 1e-12)
  expect_equal(far$xi, ref$xi, tolerance = 1e-12)
  expect_equal(far$loglik, ref$loglik - 200 * 2^40)
  # Near -1e300 every row still sums to one and xi to T - 1.
  huge <- hmm_posterior(cbind(-1e300 * (1:40), -1e300 * (1:40) * (1 + 1e-12)),
                        tr, li)
  expect_true(all(is.finite(huge$gamma)))
  expect_equal(rowSums(huge$gamma), rep(1, 40))
  expect_equal(sum(huge$xi), 39)
})

test_that("hmm_decode(), hmm_posterior() and fit_hmm() survive the argument sweep", {
  set.seed(7)
  h <- random_hmm(5, 2)
  n_steps <- function(args) nrow(args$log_emission)
  res <- sweep_arguments(
    hmm_decode, h, classed = TRUE,
    valid = function(x, args) is.integer(x) && is.null(attributes(x)) &&
      length(x) == n_steps(args) && all(x %in% 1:2)
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 3L * n_sweep_values)
  expect_gt(res$results, 0L)

  res <- sweep_arguments(
    hmm_posterior, h, classed = TRUE,
    valid = function(x, args) {
      identical(names(x), c("gamma", "xi", "loglik")) &&
        is.double(x$gamma) && identical(dim(x$gamma), c(n_steps(args), 2L)) &&
        is.double(x$xi) && identical(dim(x$xi), c(2L, 2L)) &&
        is_number(x$loglik) && is.finite(x$loglik) &&
        all(abs(rowSums(x$gamma) - 1) < 1e-8) &&
        abs(sum(x$xi) - (n_steps(args) - 1)) < 1e-8
    }
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 3L * n_sweep_values)
  expect_gt(res$results, 0L)

  hmm_ok <- function(x, args) {
    k <- as.integer(args$n_states)
    n <- length(x$x)
    inherits(x, "pellandro_hmm") &&
      all(c("mean", "sd", "transition", "initial", "loglik", "loglik_path",
            "iterations", "converged", "start_loglik", "posterior", "states",
            "x", "call") %in% names(x)) &&
      n == length(args$x) && is.double(x$mean) && length(x$mean) == k &&
      !is.unsorted(x$mean) && length(x$sd) == k && all(x$sd > 0) &&
      identical(dim(x$transition), c(k, k)) &&
      all(abs(rowSums(x$transition) - 1) < 1e-8) &&
      length(x$initial) == k && abs(sum(x$initial) - 1) < 1e-8 &&
      is_number(x$loglik) && is.finite(x$loglik) &&
      length(x$loglik_path) == x$iterations && is.logical(x$converged) &&
      length(x$start_loglik) == as.integer(args$n_starts) &&
      identical(dim(x$posterior), c(n, k)) &&
      is.integer(x$states) && length(x$states) == n && all(x$states %in% 1:k)
  }
  res <- sweep_arguments(
    fit_hmm,
    list(x = sweep_series(), n_states = 2L, family = "gaussian", n_starts = 2L,
         max_iter = 20L, tol = 1e-8, var_floor = NULL, seed = NULL),
    hmm_ok, classed = TRUE
  )
  expect_identical(res$bad, character())
  expect_identical(res$calls, 8L * n_sweep_values)
  expect_gt(res$results, 0L)
})
