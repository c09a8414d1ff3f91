// The rounding constants of the change-point searches, shared by the bounds
// of the pruned search (pelt_estimates.h and its lanes, pelt_lanes.h) and of
// the functional search (pelt_fpop.cpp), so that both bound their errors in
// the same units (no R headers).
#ifndef PELLANDRO_REGIMES_PELT_ROUNDING_H
#define PELLANDRO_REGIMES_PELT_ROUNDING_H

#include <cfloat>
#include <cmath>
#include <limits>

namespace pellandro {
namespace pelt {

// The unit roundoff of double (2^-53) and of long double.
const double u = std::numeric_limits<double>::epsilon() / 2;
const double u_ld =
    static_cast<double>(std::numeric_limits<long double>::epsilon() / 2);
// Absolute slack for results near the subnormal range, where relative
// rounding bounds do not hold.
const double tiny = 1e-290;

// False for NaN and the infinities.
inline bool is_finite(double v) { return std::fabs(v) <= DBL_MAX; }

}  // namespace pelt
}  // namespace pellandro

#endif
