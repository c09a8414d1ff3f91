// The lanes the kernels take (lanes.h), asked of the processor once.
#include "lanes.h"

namespace pellandro {
namespace lanes {

#if defined(PELLANDRO_HAVE_LANES)
PELLANDRO_V4_BEGIN
PELLANDRO_LANES_V4_INSTANCES(template)
PELLANDRO_V4_END
#endif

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
