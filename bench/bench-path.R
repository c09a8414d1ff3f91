# Exact penalty path: Pellandro's changes_path(penalty_range = ) against
# changepoint's CROPS (penalty = "CROPS", method = "PELT") on the daily log
# returns of the DAX (EuStockMarkets), penalties 5 to 200, and against the
# grid form at 41 penalties over the same range. Cost conventions as in
# bench-pelt.R: the mean cost runs on the series scaled to unit variance with
# sigma2 = 1 and min_length 1; the mean-and-variance cost with min_length 2
# and var_floor = 1e-11 (it never binds on these returns).
#
# Reported per cost: the number of segmentations each finds, the median time
# of each, and the largest gap between the two lower envelopes
# min_s (C_s + beta m_s) over 2000 penalties (negative: Pellandro's envelope
# lies below changepoint's, so changepoint missed a better segmentation).
#
#   R_LIBS=.lib Rscript bench/bench-path.R
suppressPackageStartupMessages({
  library(Pellandro)
  library(changepoint)
})

r <- as.numeric(diff(log(EuStockMarkets[, "DAX"])))
range_pen <- c(5, 200)
betas <- exp(seq(log(range_pen[1]), log(range_pen[2]), length.out = 2000))

seg_cost <- function(x, cps, meanvar) {
  b <- c(0L, cps, length(x))
  sum(vapply(seq_len(length(b) - 1L), function(k) {
    y <- x[(b[k] + 1L):b[k + 1L]]
    rss <- sum((y - mean(y))^2)
    if (meanvar) length(y) * log(max(rss / length(y), 1e-11)) else rss
  }, numeric(1)))
}

envelope <- function(cost, m) vapply(betas, function(b) min(cost + b * m), 1)

run <- function(meanvar) {
  x <- if (meanvar) r else r / stats::sd(r)
  ml <- if (meanvar) 2L else 1L
  ours <- function() {
    if (meanvar) {
      changes_path(x, penalty_range = range_pen, cost = "meanvar",
                   min_length = ml, var_floor = 1e-11)
    } else {
      changes_path(x, penalty_range = range_pen, sigma2 = 1, min_length = ml)
    }
  }
  theirs <- function() {
    utils::capture.output(out <- if (meanvar) {
      cpt.meanvar(x, penalty = "CROPS", pen.value = range_pen, method = "PELT",
                  minseglen = ml)
    } else {
      cpt.mean(x, penalty = "CROPS", pen.value = range_pen, method = "PELT",
               minseglen = ml)
    })
    out
  }
  t_ours <- t_theirs <- numeric(5)
  for (i in 1:5) {
    t_ours[i] <- system.time(p <- ours())[["elapsed"]]
    t_theirs[i] <- system.time(cr <- theirs())[["elapsed"]]
  }
  full <- cpts.full(cr)
  segs <- lapply(seq_len(nrow(full)), function(i) {
    v <- full[i, ]
    as.integer(v[!is.na(v)])
  })
  gap <- envelope(p$path$cost, p$path$n_changes) -
    envelope(vapply(segs, function(s) seg_cost(x, s, meanvar), 1), lengths(segs))
  grid <- if (meanvar) {
    changes_path(x, penalties = betas[seq(1, 2000, length.out = 41)],
                 cost = "meanvar", min_length = ml, var_floor = 1e-11)
  } else {
    changes_path(x, penalties = betas[seq(1, 2000, length.out = 41)],
                 sigma2 = 1, min_length = ml)
  }
  data.frame(cost = if (meanvar) "meanvar" else "mean",
             exact_segmentations = nrow(p$path),
             grid41_segmentations = length(unique(grid$changepoints)),
             crops_segmentations = length(segs),
             exact_s = stats::median(t_ours), crops_s = stats::median(t_theirs),
             envelope_gap_max = max(gap), envelope_gap_min = min(gap))
}

print(rbind(run(FALSE), run(TRUE)), row.names = FALSE, digits = 4)
