#include "platform/foundation/ProcessSetup.h"

#include <openssl/crypto.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void prepareProcess() {
#if defined(__GLIBC__)
    // Video frames (a few MB each, decoded on grab and playback threads) would otherwise
    // raise glibc's mmap threshold as they are freed, after which every later frame comes
    // from the threads' heaps, which keep freed memory: a grid scrolled past a few dozen
    // 1080p videos kept over half a gigabyte. A fixed threshold gives each large block
    // back to the system when it is freed.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
    OPENSSL_init_crypto(
        OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
}

} // namespace platform
