# Forward-backward against enumeration of every path, against the recursions
# written out step by step, and the rules for -Inf, NaN and input shapes.

fb <- function(h) {
  Pellandro:::hmm_fb_call(h$log_emission, h$log_transition, h$log_initial)
}

test_that("gamma, xi and loglik match enumeration of all K^T paths", {
  set.seed(21)
  sizes <- list(c(1, 1), c(1, 3), c(2, 2), c(3, 3), c(5, 2), c(4, 4), c(6, 3))
  for (sz in sizes) {
    for (rep in 1:3) {
      h <- random_hmm(sz[1], sz[2])
      got <- fb(h)
      want <- brute_fb(h$log_emission, h$log_transition, h$log_initial)
      lab <- sprintf("T = %d, K = %d, draw %d", sz[1], sz[2], rep)
      expect_named(got, c("gamma", "xi", "loglik"))
      expect_equal(got$gamma, want$gamma, tolerance = 1e-10, label = lab)
      expect_equal(got$xi, want$xi, tolerance = 1e-10, label = lab)
      expect_equal(got$loglik, want$loglik, tolerance = 1e-10, label = lab)
    }
  }
})

test_that("the result is a plain list of plain matrices", {
  set.seed(22)
  got <- fb(random_hmm(5, 3))
  expect_identical(attributes(got), list(names = c("gamma", "xi", "loglik")))
  expect_identical(attributes(got$gamma), list(dim = c(5L, 3L)))
  expect_identical(attributes(got$xi), list(dim = c(3L, 3L)))
  expect_identical(attributes(got$loglik), NULL)
  expect_type(got$loglik, "double")
})

test_that("results are those of the stepwise recursions (bit for bit on the scalar build)", {
  set.seed(23)
  for (case in 1:40) {
    n_steps <- sample(1:7, 1)
    n_states <- sample(1:4, 1)
    h <- random_hmm(n_steps, n_states)
    # Sprinkle in forbidden moves, impossible observations, NaN and +Inf so
    # that every log-sum-exp branch is reached inside the recursions.
    specials <- c(-Inf, -Inf, NaN, Inf, 700, -700)
    for (nm in names(h)) {
      hit <- stats::runif(length(h[[nm]])) < 0.15
      h[[nm]][hit] <- sample(specials, sum(hit), replace = TRUE)
    }
    expect_fb_matches(fb(h), stepwise_fb(h$log_emission, h$log_transition,
                                         h$log_initial),
                      label = sprintf("case %d (T = %d, K = %d)", case,
                                      n_steps, n_states))
  }
  # A long series: the working layout must not change any last bit.
  h <- random_hmm(300, 3)
  expect_fb_matches(fb(h), stepwise_fb(h$log_emission, h$log_transition,
                                       h$log_initial))
})

test_that("log-sum-exp edge cases, seen through loglik at T = 1", {
  # With T = 1 and zero emissions, loglik is the log-sum-exp of log_initial.
  ni <- -Inf
  cases <- list(
    "no values (K = 0)" = list(v = numeric(0), want = -Inf),
    "all -Inf" = list(v = c(ni, ni, ni), want = -Inf),
    "a lone NaN" = list(v = NaN, want = -Inf),
    "NaN and -Inf only" = list(v = c(ni, NaN), want = -Inf),
    "NaN beside a finite maximum" = list(v = c(NaN, 1, ni), want = NaN),
    "finite maximum before a NaN" = list(v = c(1, NaN), want = NaN),
    "+Inf present, NaN notwithstanding" = list(v = c(NaN, 2, Inf), want = Inf),
    "+Inf beside -Inf" = list(v = c(ni, Inf), want = Inf),
    "one finite value is returned exactly" = list(v = -3.7, want = -3.7),
    "a -Inf beside a finite value adds nothing" = list(v = c(ni, 2.5),
                                                       want = 2.5),
    "1000 and 1000 do not overflow" = list(v = c(1000, 1000),
                                           want = 1000 + log(2)),
    "-1000 and -1000 do not underflow" = list(v = c(-1000, -1000),
                                              want = -1000 + log(2))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    k <- length(cs$v)
    got <- Pellandro:::hmm_fb_call(matrix(0, 1, k), matrix(0, k, k), cs$v)
    expect_identical(got$loglik, cs$want, label = nm)
  }
})

test_that("forbidden transitions get exactly zero expected counts", {
  set.seed(24)
  h <- random_hmm(12, 3)
  lt <- h$log_transition
  lt[1, 3] <- -Inf
  lt[3, 2] <- -Inf
  h$log_transition <- lt
  got <- fb(h)
  expect_true(is.finite(got$loglik))
  expect_identical(got$xi[1, 3], 0)
  expect_identical(got$xi[3, 2], 0)
  expect_true(all(got$xi[is.finite(lt)] > 0))
  expect_equal(sum(got$xi), 11, tolerance = 1e-12)
  expect_equal(rowSums(got$gamma), rep(1, 12), tolerance = 1e-12)
})

test_that("an impossible sequence gives loglik -Inf and NaN posteriors", {
  set.seed(25)
  h <- random_hmm(6, 3)
  h$log_emission[4, ] <- -Inf
  got <- fb(h)
  expect_identical(got$loglik, -Inf)
  expect_true(all(is.nan(got$gamma)))
  expect_true(all(is.nan(got$xi)))
  # With T = 1 xi has no step to accumulate and stays zero.
  got1 <- Pellandro:::hmm_fb_call(matrix(-Inf, 1, 2), matrix(0, 2, 2), c(0, 0))
  expect_identical(got1$loglik, -Inf)
  expect_true(all(is.nan(got1$gamma)))
  expect_identical(got1$xi, matrix(0, 2, 2))
})

test_that("one state: loglik is the plain sum, gamma 1, xi T - 1", {
  le <- matrix(c(-1.25, -0.5, -2, -3.125), 4, 1)
  lt <- matrix(-0.25, 1, 1)
  got <- Pellandro:::hmm_fb_call(le, lt, -0.75)
  want <- -0.75 + le[1]
  for (t in 2:4) want <- want + lt[1] + le[t]
  expect_identical(got$loglik, want)
  expect_equal(got$gamma, matrix(1, 4, 1), tolerance = 1e-14)
  expect_equal(got$xi, matrix(3, 1, 1), tolerance = 1e-14)
})

test_that("one time step: gamma from the initial scores, xi all zeros", {
  le <- matrix(c(-1, -2, -0.5), 1)
  li <- log(c(0.2, 0.3, 0.5))
  got <- Pellandro:::hmm_fb_call(le, matrix(NaN, 3, 3), li)
  a <- li + le[1, ]
  expect_identical(got$loglik, lse_steps(a))
  expect_fb_matches(got["gamma"], list(gamma = matrix(exp(a - lse_steps(a)), 1)))
  expect_identical(got$xi, matrix(0, 3, 3))
})

test_that("exponentials underflow to subnormals and zero as R's exp() does", {
  # T = 1: loglik is exactly 0 here and gamma is exp(log_initial), the
  # subnormal and zero results included, on either build.
  li <- c(0, -740, -745.1, -Inf, -800, -708.5)
  got <- Pellandro:::hmm_fb_call(matrix(0, 1, 6), matrix(0, 6, 6), li)
  expect_identical(got$loglik, 0)
  expect_identical(got$gamma, matrix(exp(li), 1))
  expect_true(got$gamma[2] > 0 && got$gamma[2] < .Machine$double.xmin)
})

test_that("only the leading K x K block and first K initial values are read", {
  set.seed(26)
  h <- random_hmm(8, 3)
  big_tr <- matrix(stats::rnorm(25), 5, 5)
  big_tr[1:3, 1:3] <- h$log_transition
  expect_identical(
    Pellandro:::hmm_fb_call(h$log_emission, big_tr, c(h$log_initial, 100, 1)),
    fb(h)
  )
})

test_that("inputs are left unchanged", {
  set.seed(27)
  h <- random_hmm(20, 3)
  copy <- lapply(h, function(x) x + 0)
  fb(h)
  expect_identical(h, copy)
})

test_that("empty series, no states and undersized inputs", {
  expect_identical(
    Pellandro:::hmm_fb_call(matrix(0, 0, 2), matrix(0, 2, 2), c(0, 0)),
    list(gamma = matrix(0, 0, 2), xi = matrix(0, 2, 2), loglik = 0)
  )
  expect_silent(
    got <- Pellandro:::hmm_fb_call(matrix(0, 3, 0), matrix(0, 0, 0), numeric(0))
  )
  expect_identical(
    got, list(gamma = matrix(0, 3, 0), xi = matrix(0, 0, 0), loglik = -Inf)
  )
  expect_identical(
    Pellandro:::hmm_fb_call(matrix(0, 0, 0), matrix(0, 0, 0), numeric(0)),
    list(gamma = matrix(0, 0, 0), xi = matrix(0, 0, 0), loglik = -Inf)
  )
  for (e in hmm_shape_errors) {
    cnd <- tryCatch(Pellandro:::hmm_fb_call(e[[1]], e[[2]], e[[3]]),
                    error = identity)
    expect_s3_class(cnd, "std::invalid_argument")
    expect_identical(conditionMessage(cnd), e[[4]])
  }
})

test_that("forward-backward on a million steps keeps loglik finite and gamma normalised", {
  skip_if(nzchar(Sys.getenv("PELLANDRO_MEMCHECK")), "too long under valgrind")
  set.seed(8)
  n_steps <- 1e6
  means <- c(-2, 0, 2, 4)
  state <- rep(sample(4, n_steps / 250, replace = TRUE), each = 250)
  x <- rnorm(n_steps, means[state])
  le <- vapply(1:4, function(k) dnorm(x, means[k], log = TRUE), numeric(n_steps))
  tr <- matrix(0.01 / 3, 4, 4); diag(tr) <- 0.99
  fb <- Pellandro:::hmm_fb_call(le, log(tr), log(rep(0.25, 4)))
  expect_true(is.finite(fb$loglik))
  # The posteriors are not renormalised; rounding in the log-space
  # recursions grows with |loglik| (about 1.4e6 here; measured worst 2.9e-5).
  worst <- max(abs(rowSums(fb$gamma) - 1))
  expect_lt(worst, 1e-4)
  expect_equal(sum(fb$xi), n_steps - 1, tolerance = 1e-4)
})

test_that("the forward-backward routine survives the argument sweep", {
  set.seed(6)
  h <- random_hmm(4, 2)
  res <- sweep_arguments(
    Pellandro:::hmm_fb_call, h,
    valid = function(x) {
      identical(names(x), c("gamma", "xi", "loglik")) &&
        is.double(x$gamma) && is.matrix(x$gamma) &&
        is.double(x$xi) && identical(dim(x$xi), rep(ncol(x$gamma), 2L)) &&
        is.double(x$loglik) && length(x$loglik) == 1L
    }
  )
  expect_identical(res$bad, character())
})
