# The routine table and the conversions that every .Call wrapper performs.

test_that("routines are registered by name only, with their argument counts", {
  dll <- getLoadedDLLs()[["Pellandro"]]
  routines <- getDLLRegisteredRoutines(dll)$.Call
  counts <- vapply(routines, function(r) r$numParameters, integer(1))
  # The complete table, in its order.
  expect_identical(counts, c("_Pellandro_regimes_pelt_cpp" = 8L,
                             "_Pellandro_regimes_hmm_fb_cpp" = 3L,
                             "_Pellandro_regimes_viterbi_cpp" = 3L,
                             "_Pellandro_spark_gls_cpp" = 9L))
  expect_false(unclass(dll)[["dynamicLookup"]])
  # Unregistered symbols are not found through the DLL.
  expect_error(.Call("regimes_viterbi_cpp", PACKAGE = "Pellandro"))
  expect_error(.Call("regimes_hmm_fb_cpp", PACKAGE = "Pellandro"))
})

test_that("argument conversions fail with Rcpp's classed conditions", {
  m <- matrix(0, 2, 2)
  v <- c(0, 0)
  cases <- list(
    list(args = list(c(1, 2), m, v), class = "Rcpp::not_a_matrix",
         message = "Not a matrix."),
    list(args = list(m, m, NULL), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=NULL; target=double]."),
    list(args = list(m, m, "a"), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=double]."),
    list(args = list(m, list(1), v), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=list; target=double]."),
    list(args = list(m, sum, v), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=builtin; target=double]."),
    # Several bad arguments: the highest position is converted first.
    list(args = list(c(1, 2), m, "a"), class = "Rcpp::not_compatible",
         message = "Not compatible with requested type: [type=character; target=double].")
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    cnd <- tryCatch(do.call(Pellandro:::viterbi_call, cs$args),
                    error = identity)
    expect_identical(class(cnd), c(cs$class, "C++Error", "error", "condition"),
                     label = paste("class of case", i))
    expect_identical(conditionMessage(cnd), cs$message,
                     label = paste("message of case", i))
  }
})

test_that("scalar arguments need exactly one value of a coercible type", {
  x <- c(0, 0, 5, 5)
  bt <- 0:4
  ok <- list(x, bt, 0, 1L, 1, 0L, 1, 0)
  with_args <- function(...) {
    args <- ok
    changes <- list(...)
    args[as.integer(names(changes))] <- changes
    args
  }
  single <- "Expecting a single value: [extent=%d]."
  incompatible <- "Not compatible with requested type: [type=%s; target=%s]."
  cases <- list(
    list(args = with_args("3" = numeric(0)), message = sprintf(single, 0L)),
    list(args = with_args("8" = c(1, 2)), message = sprintf(single, 2L)),
    list(args = with_args("4" = 1:3), message = sprintf(single, 3L)),
    list(args = with_args("6" = "a"),
         message = sprintf(incompatible, "character", "integer")),
    list(args = with_args("7" = list(1)),
         message = sprintf(incompatible, "list", "double")),
    # Several bad arguments: the highest position is converted first.
    list(args = with_args("1" = NULL, "5" = numeric(0), "8" = c(1, 2)),
         message = sprintf(single, 2L)),
    list(args = with_args("1" = "a", "3" = c(1, 2), "4" = list(1)),
         message = sprintf(incompatible, "list", "integer"))
  )
  for (i in seq_along(cases)) {
    cnd <- tryCatch(do.call(Pellandro:::pelt_call, cases[[i]]$args),
                    error = identity)
    expect_identical(class(cnd), c("Rcpp::not_compatible", "C++Error",
                                   "error", "condition"),
                     label = paste("class of case", i))
    expect_identical(conditionMessage(cnd), cases[[i]]$message,
                     label = paste("message of case", i))
  }
  # Logical, integer and character-free coercions are accepted.
  expect_identical(do.call(Pellandro:::pelt_call,
                           with_args("3" = FALSE, "4" = 2, "5" = 1L,
                                     "6" = FALSE)),
                   do.call(Pellandro:::pelt_call, with_args("4" = 2L)))
})

test_that("coercible types are converted before the computation", {
  set.seed(11)
  h <- random_hmm(6, 3)
  le_int <- matrix(sample(-5:0, 18, replace = TRUE), 6, 3)
  expect_identical(
    Pellandro:::viterbi_call(le_int, h$log_transition, h$log_initial),
    Pellandro:::viterbi_call(le_int + 0, h$log_transition, h$log_initial)
  )
  expect_identical(
    Pellandro:::viterbi_call(matrix(TRUE, 2, 1), matrix(0, 1, 1), FALSE),
    c(1L, 1L)
  )
})

test_that("a wrong number of arguments is refused by R before the wrapper", {
  sym <- Pellandro:::`_Pellandro_regimes_viterbi_cpp`
  expect_error(.Call(sym, matrix(0, 1, 1), matrix(0, 1, 1)),
               "Incorrect number of arguments \\(2\\), expecting 3")
  sym <- Pellandro:::`_Pellandro_regimes_pelt_cpp`
  expect_error(.Call(sym, 0, 0:1, 0, 1L, 1, 0L, 1),
               "Incorrect number of arguments \\(7\\), expecting 8")
})

test_that("calls that fail or succeed release what they hold", {
  skip_if(nzchar(Sys.getenv("PELLANDRO_MEMCHECK")), "memory-growth loop")
  m <- matrix(0, 2, 2)
  x <- c(1, 2, 3, 4, 5)
  # One failing and one succeeding call per routine; the failures are a
  # conversion error, a shape error raised inside the computation and a
  # length error of a scalar.
  fails <- list(
    function() Pellandro:::viterbi_call(m, m, "a"),
    function() Pellandro:::hmm_fb_call(m, matrix(0, 1, 1), c(0, 0)),
    function() Pellandro:::pelt_call(x, 0:5, 0, 1L, 1, 0L, 1, c(1, 2)),
    function() Pellandro:::spark_gls_call(x, 1, 1, 1, 1, 1, 2, 3, NULL)
  )
  oks <- list(
    function() Pellandro:::viterbi_call(m, m, c(0, 0)),
    function() Pellandro:::hmm_fb_call(m, m, c(0, 0)),
    function() Pellandro:::pelt_call(x, 0:5, 0, 1L, 1, 0L, 1, 1),
    function() Pellandro:::spark_gls_call(x, 1, 1, 1, 1, 1, 2, 3, TRUE)
  )
  run <- function(fs, n) {
    for (i in seq_len(n)) {
      for (f in fs) f()
    }
  }
  fails <- lapply(fails, function(f) function() {
    tryCatch(f(), error = function(e) {
      # Only the expected conversion or shape error may end these calls.
      if (!inherits(e, "C++Error")) stop(e)
    })
  })
  run(c(fails, oks), 100)
  gc(); before <- gc()[, 1]
  # 1e5 failing and 1e5 succeeding calls. R's protect stack holds 50000
  # entries, so a single entry left behind per failing call would overflow
  # it; objects left preserved by Rcpp would show as growing cons cells.
  run(fails, 25000)
  run(oks, 25000)
  gc(); after <- gc()[, 1]
  expect_lt(after[["Ncells"]] - before[["Ncells"]], 2000)
  expect_lt(after[["Vcells"]] - before[["Vcells"]], 20000)
})

test_that("a bool argument takes a logical NA as true", {
  rr <- c(0.9, 1.1, 1, 1.2)
  fit <- function(rs) Pellandro:::spark_gls_call(rr, 0.5, 2, 0.3, 0.01, 0.1, 2, 3, rs)
  expect_identical(fit(NA), fit(TRUE))
  expect_length(fit(NA), 11L)
  expect_identical(fit(0L), fit(FALSE))
  # The scalars and the series are coerced like every other argument.
  expect_identical(Pellandro:::spark_gls_call(c(1L, 2L, 1L), 1L, 2L, 1L, 1L, 1L, 2L,
                                              3L, TRUE),
                   Pellandro:::spark_gls_call(c(1, 2, 1), 1, 2, 1, 1, 1, 2, 3, TRUE))
  cnd <- tryCatch(Pellandro:::spark_gls_call(rr, c(0.5, 1), 2, 0.3, 0.01, 0.1,
                                             2, 3, "a"),
                  error = identity)
  # The last argument is converted first.
  expect_identical(class(cnd)[1], "Rcpp::not_compatible")
  expect_identical(conditionMessage(cnd),
                   "Not compatible with requested type: [type=character; target=logical].")
})
