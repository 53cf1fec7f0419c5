// Under AddressSanitizer: the suppressions for third-party code (tests/support/sanitizers),
// for the test process itself through the sanitizers' start-up hooks, and for every program
// a test starts through the environment they inherit. Nothing in other builds.

#include "tests/support/SanitizerOptions.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)

namespace {

constexpr const char* LeakOptions = "suppressions=" QV_TEST_SANITIZERS_DIR "/lsan.supp:fast_unwind_on_malloc=0:print_suppressions=0";

} // namespace

extern "C" const char* __lsan_default_options() { return LeakOptions; }

namespace qvtest {

void passSanitizerOptionsToChildren() {
    // A test's own setting wins.
    setenv("LSAN_OPTIONS", LeakOptions, 0);
}

} // namespace qvtest

#else

namespace qvtest {

void passSanitizerOptionsToChildren() {}

} // namespace qvtest

#endif
