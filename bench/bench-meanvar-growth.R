# The mean-and-variance search as n grows, with rare changes (one change in
# the middle; four changes), default settings of the search (min_length 2,
# penalty 3 log n, floor 1e-8 times the variance), against changepoint's
# PELT (cpt.meanvar, penalty = "Manual", same penalty and minimum length)
# and, optionally, another build of Pellandro (an earlier version installed
# in a library of its own, given as the first argument), all on the same
# series, in interleaved rounds, medians.
#
#   R_LIBS=.lib Rscript bench/bench-meanvar-growth.R [old-lib] [quick]
#
# Each timing runs in a fresh Rscript process (two builds of one package
# cannot share a session); the series is rebuilt there from its seed.
args <- commandArgs(TRUE)
worker <- identical(args[1], "--worker")

series <- function(n, k, seed) {
  set.seed(seed)
  len <- diff(round(seq(0, n, length.out = k + 2)))
  mu <- rep(stats::rnorm(k + 1, sd = 1), len)
  sd <- rep(exp(stats::rnorm(k + 1, sd = 0.5)), len)
  mu + sd * stats::rnorm(n)
}

if (worker) {
  # --worker <what> <n> <k>: prints the elapsed seconds and the changes.
  what <- args[2]; n <- as.numeric(args[3]); k <- as.integer(args[4])
  x <- series(n, k, seed = n + k)
  pen <- 3 * log(n)
  f <- if (what == "changepoint") {
    suppressPackageStartupMessages(library(changepoint))
    function() as.integer(cpts(cpt.meanvar(x, method = "PELT",
                                           penalty = "Manual",
                                           pen.value = pen, minseglen = 2)))
  } else {
    function() Pellandro:::pelt_call(x, seq(0, n), 0, 2L, pen, 1L, 1,
                                     1e-8 * stats::var(x))
  }
  t <- system.time(v <- f())[["elapsed"]]
  cat(t, paste(v, collapse = ","), "\n")
  quit(save = "no")
}

old_lib <- if (length(args) && args[1] != "quick") args[1] else NA
quick <- "quick" %in% args
new_lib <- normalizePath(".lib")
script <- normalizePath("bench/bench-meanvar-growth.R")

run <- function(what, lib, n, k) {
  out <- system2("Rscript", c(script, "--worker", what, format(n, scientific = FALSE), k),
                 stdout = TRUE, env = paste0("R_LIBS=", lib))
  parts <- strsplit(trimws(out[length(out)]), " ")[[1]]
  list(t = as.numeric(parts[1]), v = if (length(parts) > 1) parts[2] else "")
}

cases <- list(
  list(n = 2.5e4, k = 1, reps = 3, cp = TRUE, old = TRUE),
  list(n = 1e5, k = 1, reps = 3, cp = TRUE, old = TRUE),
  list(n = 1e5, k = 4, reps = 3, cp = TRUE, old = TRUE),
  list(n = 1e6, k = 4, reps = 1, cp = !quick, old = !quick)
)
cat(system("lscpu | grep 'Model name'", intern = TRUE), "\n")
rows <- lapply(cases, function(cs) {
  t_new <- t_old <- t_cp <- rep(NA_real_, cs$reps)
  same_old <- same_cp <- NA
  for (r in seq_len(cs$reps)) {
    a <- run("pellandro", new_lib, cs$n, cs$k); t_new[r] <- a$t
    if (cs$old && !is.na(old_lib)) {
      b <- run("pellandro", old_lib, cs$n, cs$k); t_old[r] <- b$t
      same_old <- identical(a$v, b$v)
    }
    if (cs$cp) {
      d <- run("changepoint", new_lib, cs$n, cs$k); t_cp[r] <- d$t
      same_cp <- identical(a$v, d$v)
    }
  }
  row <- data.frame(n = cs$n, changes = cs$k, reps = cs$reps,
             new_s = stats::median(t_new), old_s = stats::median(t_old),
             changepoint_s = stats::median(t_cp),
             new_vs_changepoint = stats::median(t_new) / stats::median(t_cp),
             same_as_old = same_old, same_as_changepoint = same_cp)
  print(row, digits = 3, row.names = FALSE)
  row
})
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
