# Every routine and exported function answers every kind of argument with a
# well-formed result or a clear R error, and the session goes on.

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
