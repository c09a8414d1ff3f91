# Vector maths: both builds of the package side by side (the default build,
# whose exp and log take the C library's vector variants where configure
# finds them, and the scalar build, --disable-vector-math), each against the
# scalar and the vector exp/log floors measured in its own run, and the peers
# (HiddenMarkov's forwardback, FKF's fkf). Then the agreement of the two
# builds on random inputs and their distance from a long-double reference at
# T = 1e6.
# Run: R_LIBS=.lib Rscript bench/bench-vecmath.R  (installs the scalar build
# into bench/.lib-scalar the first time)
lib <- normalizePath(".lib")
scalar_lib <- file.path("bench", ".lib-scalar")
if (!dir.exists(file.path(scalar_lib, "Pellandro"))) {
  dir.create(scalar_lib, showWarnings = FALSE)
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "INSTALL", "--preclean", "--no-test-load",
                      "--configure-args=--disable-vector-math",
                      "-l", shQuote(scalar_lib), "."),
                    stdout = FALSE, stderr = FALSE,
                    env = paste0("R_LIBS=", lib))
  if (status != 0) stop("could not install the scalar build")
  system2("sh", "cleanup")
}
scalar_lib <- normalizePath(scalar_lib)
run_with <- function(first_lib, script) {
  out <- tempfile(fileext = ".rds")
  libs <- paste(unique(c(first_lib, lib)), collapse = ":")
  status <- system2(file.path(R.home("bin"), "Rscript"),
                    c(file.path("bench", "parts", script), out),
                    env = paste0("R_LIBS=", libs))
  if (status != 0) stop(script, " failed")
  readRDS(out)
}
vec <- run_with(lib, "vecmath-run.R")
sca <- run_with(scalar_lib, "vecmath-run.R")
stopifnot(sca$build == "scalar")

cat(sprintf("machine: %s\n",
            trimws(sub(".*:", "", grep("Model name", system("lscpu", intern = TRUE),
                                       value = TRUE)[1]))))
cat(sprintf("default build: %s\n", vec$build))
cat("\nForward-backward, T = 1e6 (medians, seconds; floors = the routine's exp and log calls)\n")
rows <- list()
for (K in c(2L, 4L, 8L, 16L)) {
  v <- vec[[paste0("fb_K", K)]]
  s <- sca[[paste0("fb_K", K)]]
  rows[[length(rows) + 1]] <- data.frame(
    K = K,
    scalar_floor = v$times[["scalar_floor"]],
    vector_floor = v$times[["vector_floor"]],
    libmvec_floor = v$times[["libmvec_floor"]],
    fb_scalar_build = s$times[["fb"]],
    fb_vector_build = v$times[["fb"]],
    vec_over_scalar_floor = v$times[["fb"]] / v$times[["scalar_floor"]],
    scalar_over_scalar_floor = s$times[["fb"]] / s$times[["scalar_floor"]],
    hm_forwardback = if ("hm_forwardback" %in% names(v$times))
      v$times[["hm_forwardback"]] else NA_real_,
    hm_over_vec = if ("hm_forwardback" %in% names(v$times))
      v$times[["hm_forwardback"]] / v$times[["fb"]] else NA_real_)
}
print(format(do.call(rbind, rows), digits = 3), row.names = FALSE)

cat("\nInterval pass, n = 1e5, no diagnostics (medians, ms)\n")
pv <- vec$pass$times
ps <- sca$pass$times
print(format(data.frame(
  scalar_floor = pv[["scalar_floor"]] * 1e3,
  vector_floor = pv[["vector_floor"]] * 1e3,
  pass_scalar_build = ps[["pass"]] * 1e3,
  pass_vector_build = pv[["pass"]] * 1e3,
  vec_over_scalar_floor = pv[["pass"]] / pv[["scalar_floor"]],
  scalar_over_scalar_floor = ps[["pass"]] / ps[["scalar_floor"]],
  fkf = if ("fkf" %in% names(pv)) pv[["fkf"]] * 1e3 else NA_real_,
  fkf_over_vec = if ("fkf" %in% names(pv)) pv[["fkf"]] / pv[["pass"]] else NA_real_),
  digits = 3), row.names = FALSE)
cat(sprintf(paste0("The pass in a run of its own: %.2f ms vector build, %.2f ms scalar build; ",
                   "floor %.2f ms; ratio %.2f\n"),
            vec$pass_alone[["pass"]] * 1e3, sca$pass_alone[["pass"]] * 1e3,
            vec$pass_alone[["scalar_floor"]] * 1e3,
            vec$pass_alone[["pass"]] / vec$pass_alone[["scalar_floor"]]))
cat(sprintf("fit_intervals(rr), n = 1e5, defaults: %.2f s vector build, %.2f s scalar build\n",
            vec$fit_intervals, sca$fit_intervals))
cat(sprintf(paste0("fit_intervals(rr), n = 1e5, gate_control(scale = 1, power = 2): ",
                   "%.2f s vector build, %.2f s scalar build\n"),
            vec$fit_intervals_former, sca$fit_intervals_former))

cat("\nLargest error of exp/log from the long-double reference (ulp): the C runtime,\n",
    "the package's lanes, the C library's vector variants\n", sep = "")
print(vec$ulp)

cat("\nT = 1e6 loglik: distance from the long-double forward recursion\n")
for (K in c(2L, 4L, 8L, 16L)) {
  v <- vec[[paste0("fb_K", K)]]
  s <- sca[[paste0("fb_K", K)]]
  cat(sprintf("K = %2d: vector %.3e, scalar %.3e, ratio %.2f (bound 4); |loglik| %.4g\n",
              K, v$loglik_dist, s$loglik_dist,
              v$loglik_dist / max(s$loglik_dist, .Machine$double.eps * abs(s$loglik)),
              abs(s$loglik)))
}

# Agreement on random inputs: every element within 1e-12 relative of the
# scalar build, loglik and LL_star within 1e-13; NaN and infinities in the
# same places.
# Element by element (rel_diff), and against the largest magnitude of each
# output (scaled_diff: the innovations and filtered states pass through zero,
# where an element's own relative difference measures the cancellation of
# the filter's differences, not the exponentials).
rel_diff <- function(a, b, scaled = FALSE) {
  a <- unlist(a)
  b <- unlist(b)
  stopifnot(length(a) == length(b))
  if (!identical(is.na(a), is.na(b)) || !identical(a[is.infinite(b)], b[is.infinite(b)])) {
    return(Inf)
  }
  ok <- is.finite(b)
  den <- if (scaled) max(c(abs(b[ok]), 0)) else abs(b[ok])
  d <- abs(a[ok] - b[ok]) / ifelse(den == 0, 1, den)
  max(c(0, d))
}
scaled_diff <- function(a, b) {
  max(vapply(names(b), function(nm) rel_diff(a[[nm]], b[[nm]], TRUE), 0))
}
av <- run_with(lib, "vecmath-agree.R")
as <- run_with(scalar_lib, "vecmath-agree.R")
hmm_ll <- max(mapply(function(a, b) rel_diff(a$loglik, b$loglik), av$hmm, as$hmm))
hmm_post <- max(mapply(function(a, b) rel_diff(a[1:2], b[1:2]), av$hmm, as$hmm))
fit_ll <- max(mapply(function(a, b) rel_diff(a$LL_star, b$LL_star), av$fits, as$fits))
fit_rest <- max(mapply(function(a, b) rel_diff(a[-1], b[-1]), av$fits, as$fits))
fit_scaled <- max(mapply(function(a, b) scaled_diff(a[-1], b[-1]), av$fits, as$fits))
fit_core <- max(mapply(function(a, b) rel_diff(a[c("nu0", "sig2")], b[c("nu0", "sig2")]),
                       av$fits, as$fits))
fast_ll <- max(mapply(function(a, b) rel_diff(a$LL_star, b$LL_star), av$fast, as$fast))
fast_core <- max(mapply(function(a, b) rel_diff(a[c("nu0", "sig2")], b[c("nu0", "sig2")]),
                        av$fast, as$fast))
fast_rest <- max(mapply(function(a, b) rel_diff(a, b), av$fast, as$fast))
bits <- sum(mapply(identical, av$hmm, as$hmm))
cat(sprintf("\nAgreement, vector vs scalar build (largest relative difference):\n  10000 HMMs: loglik %.2e, gamma and xi %.2e (%d of them bit for bit)\n",
            hmm_ll, hmm_post, bits))
cat(sprintf("  2000 interval fits: LL_star %.2e, nu0 and sig2 %.2e; diagnostics %.2e element by element, %.2e against each output's largest magnitude\n",
            fit_ll, fit_core, fit_rest, fit_scaled))
cat(sprintf("  the same 2000 without diagnostics: LL_star %.2e, nu0 and sig2 %.2e, every output %.2e\n",
            fast_ll, fast_core, fast_rest))
