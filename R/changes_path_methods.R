# The methods of a penalty path (class pellandro_changes_path): print(),
# the tidiers, and the model methods that need one segmentation and say so;
# the plot is in changes_path_plot.R.

# A path keeps its series and settings under `fits`; `$fits` and
# `[["fits"]]` give the detect_changes() results of all its rows, made when
# read (see path_store() in changes_path.R).
#' @export
`$.pellandro_changes_path` <- function(x, name) {
  k <- pmatch(name, names(x))
  if (!is.na(k) && names(x)[k] == "fits") return(path_fits(x))
  .subset2(x, name, exact = FALSE)
}

#' @export
`[[.pellandro_changes_path` <- function(x, i, ...) {
  if (identical(i, "fits") && !...length()) return(path_fits(x))
  .subset2(x, i, ...)
}

path_fits <- function(x) {
  setup <- path_setup(x)
  lapply(seq_len(nrow(.subset2(x, "path"))), path_fit, path = x,
         setup = setup)
}

#' @export
print.pellandro_changes_path <- function(x, digits = max(3L, getOption("digits") - 3L),
                                         ...) {
  p <- x$path
  fit <- path_fit(x, 1L)
  segs <- path_segmentations(x)
  if (identical(x$type, "exact")) {
    cat("Exact penalty path: ", nrow(p), if (nrow(p) == 1L) " segmentation" else
        " segmentations", " optimal for penalties in [",
        format(x$penalty_range[1L], digits = digits), ", ",
        format(x$penalty_range[2L], digits = digits), "] (n = ",
        length(fit$x), ")\n", sep = "")
  } else {
    cat("Change points over ", nrow(p), " penalties (n = ", length(fit$x),
        ")\n", sep = "")
  }
  cat("  cost: ", cost_label(fit), "; ", constraint_label(fit), "\n\n",
      sep = "")
  shown <- vapply(x$changepoints[segs$row], function(cp) {
    s <- paste(utils::head(cp, 8L), collapse = ", ")
    if (length(cp) > 8L) paste0(s, ", ...") else s
  }, character(1))
  tab <- data.frame(penalty_from = segs$penalty_from,
                    penalty_to = segs$penalty_to,
                    n_changes = segs$n_changes,
                    changepoints = format(shown))
  print(tab, digits = digits, row.names = FALSE)
  invisible(x)
}

#' @export
as.data.frame.pellandro_changes_path <- function(x, row.names = NULL,
                                                 optional = FALSE, ...) {
  p <- x$path
  if (!is.null(row.names)) rownames(p) <- row.names
  p
}

#' @rdname pellandro_tidiers
#' @export
tidy.pellandro_changes_path <- function(x, ...) {
  segs <- path_segmentations(x)
  segs$changepoints <- I(x$changepoints[segs$row])
  segs$row <- NULL
  segs
}

#' @rdname pellandro_tidiers
#' @export
glance.pellandro_changes_path <- function(x, ...) {
  segs <- path_segmentations(x)
  lo <- if (identical(x$type, "exact")) x$penalty_range[1L] else
    min(x$path$penalty)
  hi <- if (identical(x$type, "exact")) x$penalty_range[2L] else
    max(x$path$penalty)
  data.frame(n = path_nobs(x), type = x$type,
             cost = .subset2(x, "fits")$cost, penalty_from = lo,
             penalty_to = hi,
             n_segmentations = nrow(segs),
             min_changes = min(segs$n_changes),
             max_changes = max(segs$n_changes))
}

#' @export
nobs.pellandro_changes_path <- function(object, ...) path_nobs(object)

path_nobs <- function(x) length(.subset2(x, "fits")$x)

no_single_fit <- function(object, what) {
  stop_no_single(what, sprintf("changes_path() result: the path holds %d segmentations",
                               nrow(.subset2(object, "path"))),
                 "take one with select_changes() or from `$fits`", sys.call(-1L))
}

#' @export
fitted.pellandro_changes_path <- function(object, ...) no_single_fit(object, "fitted")

#' @export
residuals.pellandro_changes_path <- function(object, ...) no_single_fit(object, "residuals")

#' @export
coef.pellandro_changes_path <- function(object, ...) no_single_fit(object, "coef")

#' @export
logLik.pellandro_changes_path <- function(object, ...) no_single_fit(object, "logLik")
