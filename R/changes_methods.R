# The methods of a segmentation (class pellandro_changes): print(),
# summary(), the stats generics and the tidiers; the plot is in
# changes_plot.R.

# A segmentation keeps only the times it cannot rebuild; `$` and `[[` give
# `time` and `boundary_time` as a plain list of them would (see
# changes_element() in changes.R).
#' @export
`$.pellandro_changes` <- function(x, name) {
  changes_element(x, name, exact = FALSE)
}

#' @export
`[[.pellandro_changes` <- function(x, i, ...) {
  if (is.character(i) && length(i) == 1L && !...length()) {
    changes_element(x, i, exact = TRUE)
  } else {
    .subset2(x, i, ...)
  }
}

cost_label <- function(object) {
  if (object$cost == "mean") {
    sprintf("change in mean (sigma2 = %s)", format(signif(object$sigma2, 4)))
  } else {
    sprintf("change in mean and variance (var_floor = %s)",
            format(signif(object$var_floor, 3)))
  }
}

penalty_label <- function(object) {
  v <- format(signif(object$penalty, 4))
  if (object$penalty_name == "manual") v else
    paste(object$penalty_name, "=", v)
}

constraint_label <- function(object) {
  parts <- c(if (object$min_length > 1L)
               sprintf("at least %d observations", object$min_length),
             if (object$min_duration > 0)
               sprintf("a span of at least %s%s", format(object$min_duration),
                       duration_unit(object$time)))
  if (length(parts)) paste0("segments of ", paste(parts, collapse = " and "))
  else "no length constraint"
}

# The lines that open print() and summary() of a segmentation.
print_changes_header <- function(fit) {
  cat("Change points by exact penalised search (n = ", length(fit$x), ")\n",
      sep = "")
  cat("  cost:    ", cost_label(fit), "\n", sep = "")
  cat("  penalty: ", penalty_label(fit), " per change point; ",
      constraint_label(fit), "\n", sep = "")
}

#' @export
print.pellandro_changes <- function(x, digits = max(3L, getOption("digits") - 3L),
                                    ...) {
  m <- length(x$changepoints)
  print_changes_header(x)
  cat("  ", m, if (m == 1L) " change point" else " change points",
      if (m) paste0(": ", paste(x$changepoints, collapse = ", ")), "\n",
      sep = "")
  if (m && is.object(x$change_times)) {
    shown <- format(utils::head(x$change_times, 8L))
    cat("  new segments begin at ", paste(shown, collapse = ", "),
        if (m > 8L) ", ...", "\n", sep = "")
  }
  cat("\n")
  seg <- x$segments[c("start", "end", "n", "mean", "variance")]
  print(seg, digits = digits, row.names = FALSE)
  invisible(x)
}

#' @export
summary.pellandro_changes <- function(object, ...) {
  ll <- logLik(object)
  structure(
    list(
      fit = object,
      segments = object$segments,
      totals = c(cost = sum(object$segments$cost),
                 penalty = object$penalty * length(object$changepoints),
                 objective = object$objective,
                 logLik = as.numeric(ll), df = attr(ll, "df"),
                 BIC = stats::BIC(ll))
    ),
    class = "summary.pellandro_changes"
  )
}

#' @export
print.summary.pellandro_changes <- function(x, digits = max(3L, getOption("digits") - 3L),
                                            ...) {
  fit <- x$fit
  m <- length(fit$changepoints)
  print_changes_header(fit)
  cat("  call:    ", paste(deparse(fit$call), collapse = " "), "\n\n", sep = "")
  cat("Segments (", m + 1L, "):\n", sep = "")
  print(x$segments, digits = digits, row.names = FALSE)
  tt <- x$totals
  cat("\nTotal cost ", format(tt[["cost"]], digits = digits), " + penalty ",
      format(tt[["penalty"]], digits = digits), " = objective ",
      format(tt[["objective"]], digits = digits), "\n", sep = "")
  cat("Log-likelihood ", format(tt[["logLik"]], digits = digits), " (df = ",
      tt[["df"]], "), BIC ", format(tt[["BIC"]], digits = digits), "\n",
      sep = "")
  invisible(x)
}

#' @export
as.data.frame.pellandro_changes <- function(x, row.names = NULL,
                                            optional = FALSE, ...) {
  seg <- x$segments
  id <- segment_ids(x)
  out <- data.frame(time = x$time, value = x$x, segment = id,
                    mean = seg$mean[id], variance = seg$variance[id])
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# The segment of every observation.
segment_ids <- function(fit) rep.int(seq_len(nrow(fit$segments)), fit$segments$n)

# Segment variances of the likelihood: the known sigma2 of "mean", the
# floored maximum-likelihood variances of "meanvar".
segment_model_variance <- function(fit) {
  seg <- fit$segments
  if (fit$cost == "mean") rep(fit$sigma2, nrow(seg)) else
    pmax(seg$variance, fit$var_floor)
}

#' @export
#' @importFrom stats coef
coef.pellandro_changes <- function(object, ...) {
  k <- nrow(object$segments)
  means <- stats::setNames(object$segments$mean, paste0("segment", seq_len(k)))
  if (object$cost == "mean") return(means)
  names(means) <- paste0("mean_segment", seq_len(k))
  c(means, stats::setNames(segment_model_variance(object),
                           paste0("variance_segment", seq_len(k))))
}

#' @export
#' @importFrom stats fitted
fitted.pellandro_changes <- function(object, ...) {
  object$segments$mean[segment_ids(object)]
}

#' @export
#' @importFrom stats residuals
residuals.pellandro_changes <- function(object, ...) {
  object$x - fitted(object)
}

#' @export
logLik.pellandro_changes <- function(object, ...) {
  seg <- object$segments
  rss <- seg$variance * seg$n
  if (object$cost == "mean") {
    v <- object$sigma2
    per_segment <- 1L
  } else {
    v <- pmax(seg$variance, object$var_floor)
    per_segment <- 2L
  }
  ll <- -0.5 * sum(seg$n * log(2 * pi * v) + rss / v)
  structure(ll, df = per_segment * nrow(seg) + length(object$changepoints),
            nobs = length(object$x), class = "logLik")
}

#' @export
nobs.pellandro_changes <- function(object, ...) length(object$x)

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_changes <- function(x, ...) {
  seg <- x$segments
  v <- segment_model_variance(x)
  data.frame(segment = seq_len(nrow(seg)), start = seg$start, end = seg$end,
             n = seg$n, start_time = seg$start_time, end_time = seg$end_time,
             mean = seg$mean, std.error = sqrt(v / seg$n),
             variance = seg$variance, cost = seg$cost)
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_changes <- function(x, ...) {
  ll <- logLik(x)
  data.frame(n = length(x$x), logLik = as.numeric(ll),
             df = attr(ll, "df"), AIC = stats::AIC(ll), BIC = stats::BIC(ll),
             cost = x$cost, penalty = x$penalty,
             penalty_name = x$penalty_name,
             n_changes = length(x$changepoints), objective = x$objective)
}

#' @rdname pellandro_tidiers
#' @export
augment.pellandro_changes <- function(x, data = NULL, ...) {
  id <- segment_ids(x)
  fit <- x$segments$mean[id]
  cols <- data.frame(.segment = id, .fitted = fit, .resid = x$x - fit,
                     .variance = segment_model_variance(x)[id])
  augment_frame(x$time, x$x, cols, data, sys.call())
}
