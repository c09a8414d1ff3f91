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
