# Renamed arguments (renamed_arg() in checks.R): each former name still
# works, with a warning of class pellandro_warning_deprecated that names
# the new one, and gives the result of the new name; both names at once are
# an error.

test_that("former argument names warn, give the same result, and clash with the new", {
  x <- interval_series[1:300]
  p <- c(kappa_p = 0.5, kappa_s = 0.05, var_ratio = 1, noise_rate = 0.02)
  # The call records the user's words, so it is left out of the comparison.
  strip <- function(o) {
    o <- unclass(o)
    o$call <- NULL
    o
  }
  # Old name, new name, call with the new name, the same with the old name,
  # and with both.
  cases <- list(
    list("rr", "x",
         quote(fit_intervals(x, n_starts = 1)),
         quote(fit_intervals(rr = x, n_starts = 1)),
         quote(fit_intervals(x, n_starts = 1, rr = x))),
    list("rr", "x",
         quote(interval_loglik(x, p)),
         quote(interval_loglik(rr = x, params = p)),
         quote(interval_loglik(x, p, rr = x))),
    list("states", "diagnostics",
         quote(interval_loglik(x, p, diagnostics = TRUE)),
         quote(interval_loglik(x, p, states = TRUE)),
         quote(interval_loglik(x, p, diagnostics = TRUE, states = TRUE))),
    list("k", "n_states",
         quote(fit_hmm(regime_series, n_states = 2, seed = 1)),
         quote(fit_hmm(regime_series, k = 2, seed = 1)),
         quote(fit_hmm(regime_series, 2, seed = 1, k = 2))),
    list("k", "n_states",
         quote(fit_hmm_many(list(a = regime_series), n_states = 2, seed = 1,
                            use_future = FALSE)),
         quote(fit_hmm_many(list(a = regime_series), k = 2, seed = 1,
                            use_future = FALSE)),
         quote(fit_hmm_many(list(a = regime_series), n_states = 2, k = 2,
                            use_future = FALSE)))
  )
  for (cs in cases) {
    label <- deparse1(cs[[4]])
    new <- expect_silent(eval(cs[[3]]))
    w <- expect_warning(old <- eval(cs[[4]]),
                        class = "pellandro_warning_deprecated")
    expect_match(conditionMessage(w),
                 sprintf("`%s` is deprecated; use `%s`.", cs[[1]], cs[[2]]),
                 fixed = TRUE, label = label)
    expect_identical(strip(old), strip(new), label = label)
    err <- expect_error(eval(cs[[5]]), class = "pellandro_error_value")
    expect_match(conditionMessage(err),
                 sprintf("give `%s` only; `%s` is its former name.", cs[[2]],
                         cs[[1]]), fixed = TRUE, label = label)
  }
})

test_that("the per-interval table of an interval fit answers to its former name", {
  fit <- fit_intervals(interval_series[1:300], n_starts = 1)
  expect_s3_class(fit$diagnostics, "data.frame")
  expect_false("states" %in% names(fit))
  for (get in list(function(f) f$states, function(f) f[["states"]])) {
    expect_warning(old <- get(fit), class = "pellandro_warning_deprecated")
    expect_identical(old, fit$diagnostics)
  }
  # Every other element is taken as from a plain list: `$` matches
  # partially, `[[` exactly, by position too.
  expect_silent(expect_identical(fit$coef, unclass(fit)$coefficients))
  expect_null(fit[["coef"]])
  expect_identical(fit[["n_used"]], unclass(fit)[["n_used"]])
  expect_identical(fit[[1]], unclass(fit)[[1]])
  expect_null(fit$no_such_element)
})

test_that("messages name the exported function however it is called", {
  dc <- detect_changes
  cases <- list(
    list(quote(do.call(detect_changes, list("a"))), "detect_changes"),
    list(quote(do.call("detect_changes", list("a"))), "detect_changes"),
    list(quote(lapply(list("a"), detect_changes)), "detect_changes"),
    list(quote(dc("a")), "detect_changes"),
    list(quote(Pellandro::changes_path("a")), "changes_path"),
    list(quote(do.call(fit_hmm, list(1:3, 5))), "fit_hmm")
  )
  for (cs in cases) {
    cnd <- tryCatch(eval(cs[[1]]), error = identity)
    label <- deparse1(cs[[1]])
    expect_s3_class(cnd, "pellandro_error")
    expect_true(startsWith(conditionMessage(cnd), paste0(cs[[2]], "(): ")),
                label = label)
  }
  # The condition's call names the function rather than printing its body.
  cnd <- tryCatch(do.call(detect_changes, list("a")), error = identity)
  expect_identical(conditionCall(cnd), quote(detect_changes("a")))
  w <- tryCatch(do.call(fit_hmm, list(regime_series, k = 2, seed = 1)),
                warning = identity)
  expect_s3_class(w, "pellandro_warning_deprecated")
  expect_identical(conditionCall(w)[[1]], quote(fit_hmm))
  expect_true(startsWith(conditionMessage(w), "fit_hmm(): "))
})

test_that("arrays are described by their dimensions; a 1-d array is a vector", {
  x <- as.numeric(Nile)[1:80]
  cases <- list(
    list(quote(detect_changes(array(x, c(4, 5, 4)))),
         "a numeric array of dimensions 4 x 5 x 4"),
    list(quote(fit_hmm(array(1:8, c(2, 2, 2)), 2)),
         "a numeric array of dimensions 2 x 2 x 2"),
    list(quote(detect_changes(array(letters[1:8], 8))),
         "a character array of dimension 8"),
    list(quote(detect_changes(matrix(x, 8))), "a numeric matrix of 8 x 10")
  )
  for (cs in cases) {
    cnd <- tryCatch(eval(cs[[1]]), error = identity)
    expect_s3_class(cnd, "pellandro_error_type")
    expect_match(conditionMessage(cnd), paste0("not ", cs[[2]], "."),
                 fixed = TRUE, label = deparse1(cs[[1]]))
  }
  expect_identical(detect_changes(array(x))$changepoints,
                   detect_changes(x)$changepoints)
})
