# What the checks of hmm_decode() and hmm_posterior() cost on top of their
# routines: time and memory allocated (bench::mark's mem_alloc) of the
# exported function against the bare routine on the same model. The checks
# read the matrices in place (anyNA(), max(), min()), so the exported
# functions allocate what the routines return and little more.
#
#   R_LIBS=.lib Rscript bench/bench-hmm-check.R
suppressPackageStartupMessages({
  library(Pellandro)
  library(bench)
})

model <- function(t, k, seed) {
  set.seed(seed)
  tr <- matrix(runif(k * k), k, k)
  list(le = matrix(rnorm(t * k, -1), t, k), lt = log(tr / rowSums(tr)),
       li = log(rep(1 / k, k)))
}

rows <- list()
for (k in c(2L, 4L, 16L)) {
  m <- model(1e6, k, seed = k)
  res <- bench::mark(
    hmm_decode = hmm_decode(m$le, m$lt, m$li),
    viterbi_call = Pellandro:::viterbi_call(m$le, m$lt, m$li),
    hmm_posterior = hmm_posterior(m$le, m$lt, m$li),
    hmm_fb_call = Pellandro:::hmm_fb_call(m$le, m$lt, m$li),
    check = FALSE, iterations = 9, filter_gc = FALSE
  )
  rows[[length(rows) + 1L]] <- data.frame(
    K = k, expression = as.character(res$expression),
    median_ms = round(as.numeric(res$median) * 1e3, 1),
    mem_alloc_MB = round(as.numeric(res$mem_alloc) / 2^20, 2))
}
tab <- do.call(rbind, rows)
# Each exported function over the routine listed after it.
routine <- rep(seq(2L, nrow(tab), by = 2L), each = 2L)
tab$ratio <- round(tab$median_ms / tab$median_ms[routine], 2)
tab$extra_MB <- tab$mem_alloc_MB - tab$mem_alloc_MB[routine]
cat("T = 1e6 time steps; ratio = exported function / its routine\n")
print(tab, row.names = FALSE)
