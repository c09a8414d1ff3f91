// Platform assumptions the kernels rely on, checked once: at compile time
// where the language allows it, and at load (from R_init_Pellandro) for the
// ones that depend on R's own constants.
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform.h"

// Sizes and dimensions arrive as R's 32-bit ints. Offsets into vectors and
// matrices are std::ptrdiff_t: what matters is that the offset of every
// element of the longest vector R can allocate on this platform fits, which
// holds on 32-bit builds too (R's vectors are shorter there).
static_assert(sizeof(int) == 4, "R integers must be 32-bit");
static_assert(static_cast<std::uintmax_t>(PTRDIFF_MAX) >=
                  static_cast<std::uintmax_t>(R_XLEN_T_MAX),
              "offsets must reach every element of an R vector");
// NaN and infinity semantics (strict comparisons, max-shifted sums).
static_assert(std::numeric_limits<double>::is_iec559, "doubles must be IEEE 754");
// The change-point prefix sums are carried in long double; it may not be
// narrower than double.
static_assert(std::numeric_limits<long double>::digits >=
                  std::numeric_limits<double>::digits,
              "long double narrower than double");

void pellandro_check_platform() {
  // An integer NA passed as a size or count arrives as the most negative
  // int; the kernels treat it as an ordinary (negative) value.
  if (NA_INTEGER != INT_MIN) Rf_error("Pellandro: NA_integer_ is not INT_MIN");
}
