# Which exp() and log() the installed build uses (configure writes the file;
# a build without it, as on Windows, is the scalar one). The scalar build
# reproduces R's own exp() and log() bit for bit; the vector build uses the
# package's own vector exp() and log() (src/vecmath.h), an ulp or so from them.
vector_math <- function() {
  f <- system.file("math-build", package = "Pellandro")
  nzchar(f) && identical(readLines(f, warn = FALSE), "vector")
}

# Element by element: the same NaN, NA and infinities in the same places, and
# every finite element within `tol` relative of the wanted one (absolute
# where the wanted value is zero).
expect_close <- function(got, want, tol, label) {
  if (is.list(want)) {
    expect_identical(names(got), names(want), label = label)
    for (nm in names(want)) {
      expect_close(got[[nm]], want[[nm]], tol, paste(label, nm))
    }
    return(invisible(got))
  }
  expect_identical(attributes(got), attributes(want), label = label)
  expect_identical(is.nan(got), is.nan(want), label = paste(label, "NaN"))
  expect_identical(is.na(got), is.na(want), label = paste(label, "NA"))
  inf <- is.infinite(want)
  expect_identical(got[inf], want[inf], label = paste(label, "Inf"))
  ok <- is.finite(want)
  expect_true(all(is.finite(got[ok])), label = paste(label, "finite"))
  scale <- pmax(abs(want[ok]), .Machine$double.xmin)
  rel <- abs(got[ok] - want[ok]) / ifelse(want[ok] == 0, 1, scale)
  expect_lte(max(c(0, rel)), tol, label = paste(label, "relative difference"))
}

# Bit for bit on the scalar build; on the vector build loglik within 1e-13
# and the posteriors within 1e-12 relative.
expect_fb_matches <- function(got, want, label = "forward-backward") {
  if (!vector_math()) return(expect_identical(got, want, label = label))
  expect_identical(names(got), names(want), label = label)
  for (nm in names(want)) {
    tol <- if (nm == "loglik") 1e-13 else 1e-12
    expect_close(got[[nm]], want[[nm]], tol, paste(label, nm))
  }
}
