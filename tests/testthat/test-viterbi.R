# Viterbi decoding against enumeration of every path, and the rules for ties,
# NaN, -Inf and input shapes.

test_that("the decoded path is the best of all K^T paths", {
  set.seed(1)
  sizes <- list(c(1, 1), c(1, 3), c(2, 2), c(3, 3), c(5, 2), c(4, 4), c(6, 3))
  for (sz in sizes) {
    for (rep in 1:5) {
      h <- random_hmm(sz[1], sz[2])
      paths <- all_paths(sz[1], sz[2])
      scores <- apply(paths, 1, path_log_score, h$log_emission,
                      h$log_transition, h$log_initial)
      expect_identical(
        Pellandro:::viterbi_call(h$log_emission, h$log_transition, h$log_initial),
        unname(as.integer(paths[which.max(scores), ])),
        label = sprintf("T = %d, K = %d, draw %d", sz[1], sz[2], rep)
      )
    }
  }
})

test_that("many states (wide back-pointers) match dynamic programming", {
  set.seed(2)
  for (n_states in c(255L, 256L, 257L, 300L)) {
    h <- random_hmm(12, n_states)
    expect_identical(
      Pellandro:::viterbi_call(h$log_emission, h$log_transition, h$log_initial),
      viterbi_reference(h$log_emission, h$log_transition, h$log_initial),
      label = paste("K =", n_states)
    )
  }
})

test_that("ties, NaN and -Inf follow the ascending strict-maximum rule", {
  ni <- -Inf
  cases <- list(
    "T = 1 picks the first maximum" = list(
      le = matrix(c(-1, 0, 0), 1), lt = matrix(0, 3, 3), li = c(0, 0, 0),
      path = 2L),
    "T = 1 with nothing above -Inf picks state 1" = list(
      le = matrix(c(ni, NaN), 1), lt = matrix(0, 2, 2), li = c(0, 0),
      path = 1L),
    "K = 1 decodes to ones whatever the values" = list(
      le = matrix(c(NaN, ni, 3, Inf), 4), lt = matrix(NaN, 1, 1), li = NaN,
      path = rep(1L, 4)),
    "equal scores go to the lower state" = list(
      le = matrix(0, 3, 2), lt = matrix(log(0.5), 2, 2), li = log(c(0.5, 0.5)),
      path = c(1L, 1L, 1L)),
    "a step with every candidate -Inf takes state 1 as predecessor" = list(
      le = matrix(0, 2, 2), lt = matrix(ni, 2, 2), li = c(-1, 0),
      path = c(1L, 1L)),
    "a -Inf column is never entered" = list(
      le = matrix(c(0, 0, -5, 0), 2), lt = matrix(c(0, 0, ni, ni), 2),
      li = c(ni, 0), path = c(2L, 1L)),
    "NaN emission is passed over" = list(
      le = matrix(c(NaN, 0, -1, 0), 2), lt = matrix(0, 2, 2), li = c(0, 0),
      path = c(2L, 1L)),
    "+Inf wins and a later +Inf does not replace it" = list(
      le = matrix(c(0, Inf), 1), lt = matrix(0, 2, 2), li = c(Inf, 0),
      path = 1L)
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    expect_identical(Pellandro:::viterbi_call(cs$le, cs$lt, cs$li), cs$path,
                     label = nm)
  }
})

test_that("only the leading K x K block and first K initial values are read", {
  set.seed(3)
  h <- random_hmm(8, 3)
  big_tr <- matrix(stats::rnorm(25), 5, 5)
  big_tr[1:3, 1:3] <- h$log_transition
  expect_identical(
    Pellandro:::viterbi_call(h$log_emission, big_tr, c(h$log_initial, 100, 100)),
    Pellandro:::viterbi_call(h$log_emission, h$log_transition, h$log_initial)
  )
})

test_that("inputs are left unchanged", {
  set.seed(4)
  h <- random_hmm(20, 3)
  copy <- lapply(h, function(x) x + 0)
  Pellandro:::viterbi_call(h$log_emission, h$log_transition, h$log_initial)
  expect_identical(h, copy)
})

test_that("empty and undersized inputs", {
  expect_identical(
    Pellandro:::viterbi_call(matrix(0, 0, 2), matrix(0, 2, 2), c(0, 0)),
    integer(0)
  )
  expect_identical(
    Pellandro:::viterbi_call(matrix(0, 0, 0), matrix(0, 0, 0), numeric(0)),
    integer(0)
  )
  no_states <- list(matrix(0, 3, 0), matrix(0, 0, 0), numeric(0),
                    "log_emission has no columns: decoding needs at least one state")
  for (e in c(list(no_states), hmm_shape_errors)) {
    cnd <- tryCatch(Pellandro:::viterbi_call(e[[1]], e[[2]], e[[3]]),
                    error = identity)
    expect_s3_class(cnd, "std::invalid_argument")
    expect_identical(conditionMessage(cnd), e[[4]])
  }
})

test_that("the Viterbi routine survives the argument sweep", {
  set.seed(5)
  h <- random_hmm(4, 2)
  res <- sweep_arguments(
    Pellandro:::viterbi_call, h,
    valid = function(x) is.integer(x) && is.null(attributes(x)) &&
      all(x >= 1L, na.rm = FALSE)
  )
  expect_identical(res$bad, character())
})
