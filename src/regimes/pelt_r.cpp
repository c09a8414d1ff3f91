// regimes_pelt_cpp: the R-facing side of the change-point search. Hands plain
// pointers to the kernel together with R's interrupt check and the warning
// for reads beyond the end of boundary_time.
#include <Rcpp.h>

#include <cstddef>
#include <string>
#include <vector>

#include "entry/routines.h"
#include "regimes/pelt.h"

namespace {

void check_interrupt(void*) { Rcpp::checkUserInterrupt(); }

SEXP emit_warning(void* message) {
  Rcpp::warning(*static_cast<const std::string*>(message));
  return R_NilValue;
}

// One warning per read beyond the end, as Rcpp's bounds-checked access
// gives. The warning runs under unwind protection: when R turns it into an
// error (options(warn = 2)) or a handler leaves through it (tryCatch), the
// jump becomes a C++ exception, the search's storage is released, and the
// wrapper resumes the jump.
void warn_out_of_range(void*, std::ptrdiff_t index, std::ptrdiff_t size) {
  std::string message = tfm::format(
      "subscript out of bounds (index %s >= vector size %s)", index, size);
  Rcpp::unwindProtect(emit_warning, &message);
}

}  // namespace

Rcpp::IntegerVector regimes_pelt_cpp(Rcpp::NumericVector series,
                                     Rcpp::NumericVector boundary_time,
                                     double min_duration, int min_length,
                                     double penalty, int meanvar,
                                     double sigma2, double var_floor) {
  const pellandro::PeltSettings settings{min_duration, min_length, penalty,
                                         meanvar != 0, sigma2, var_floor};
  const pellandro::PeltHooks hooks{check_interrupt, warn_out_of_range,
                                   nullptr};
  const std::vector<int> changes = pellandro::pelt_search(
      series.begin(), series.size(), boundary_time.begin(),
      boundary_time.size(), settings, hooks);
  return Rcpp::IntegerVector(changes.begin(), changes.end());
}
