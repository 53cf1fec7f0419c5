// A library whose constructor, which runs inside dlopen and so under the dynamic loader's
// lock, waits until the test lets it go: a large library being loaded on another thread,
// held for as long as the test needs. Without the test's two descriptors it does nothing.
#include <cstdlib>
#include <unistd.h>

namespace {

__attribute__((constructor)) void holdTheLoader() {
    const char* entered = std::getenv("QV_TEST_LOADER_HOLD_ENTERED");
    const char* release = std::getenv("QV_TEST_LOADER_HOLD_RELEASE");
    if (!entered || !release)
        return;
    char byte = 1;
    if (write(std::atoi(entered), &byte, 1) != 1)
        return;
    if (read(std::atoi(release), &byte, 1) != 1)
        return;
}

} // namespace
