#include "base/random.h"

namespace rng {

// The stream's every member is defined in the header, so that a thread's stream
// is initialised as a constant.
static_assert(AdditiveFeedbackRandom(1).output(0) >= 0);

}  // namespace rng
