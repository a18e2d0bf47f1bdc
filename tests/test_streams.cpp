// The tests draw on their main thread outside any run: from these streams, bound
// to it before any test starts, as a run draws from its own.
#include "base/random.h"

namespace {

rng::Streams g_test_streams;
const rng::Bind g_test_binding(g_test_streams);

}  // namespace
