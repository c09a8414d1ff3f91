# simulate_intervals(): reproducible draws that leave the caller's random
# number stream alone.

test_that("simulate_intervals is reproducible and leaves the caller's stream", {
  p <- interval_settings$slow$params
  set.seed(1)
  before <- .Random.seed
  a <- simulate_intervals(200, p, nu0 = 1, sig2 = 0.04, seed = 42)
  expect_identical(.Random.seed, before)
  b <- simulate_intervals(200, p, nu0 = 1, sig2 = 0.04, seed = 42)
  expect_identical(a, b)
  expect_false(identical(a, simulate_intervals(200, p, 1, 0.04, seed = 43)))
  expect_length(a, 200L)
  expect_true(all(a > 0))
  # The mean interval is 1 / nu0; with no component variance and no noise
  # every interval is exactly 1 / nu0 (up to the grid interpolation).
  long <- simulate_intervals(5000, p, nu0 = 2, sig2 = 0.04, seed = 1)
  expect_equal(mean(long), 0.5, tolerance = 0.05)
  flat <- simulate_intervals(50, c(p[1:3], noise_rate = 0),
                             nu0 = 2, sig2 = 1e-14, seed = 1)
  expect_equal(flat, rep(0.5, 50), tolerance = 1e-6)
  # The noise alone (components of negligible variance): intervals are first
  # passages of a Brownian motion with drift nu0, whose variance is
  # noise_rate * sig2 / nu0^3.
  noisy <- simulate_intervals(20000, c(p[1:3], noise_rate = 5e4),
                              nu0 = 1, sig2 = 1e-6, seed = 9)
  expect_equal(var(noisy), 0.05, tolerance = 0.05)
})
