// The lanes the kernels take (lanes.h), asked of the processor once.
#include "lanes.h"

namespace pellandro {
namespace lanes {

int detect_width() {
#if defined(PELLANDRO_HAVE_LANES)
#if defined(PELLANDRO_TWO_LANES)
  return 2;
#else
  return __builtin_cpu_supports("avx2") ? 4 : 2;
#endif
#else
  return 1;
#endif
}

}  // namespace lanes
}  // namespace pellandro
