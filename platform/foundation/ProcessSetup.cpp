/*
 * Adjusts process-wide state in OpenSSL, glibc's malloc and Qt, through independent calls that
 * keep no state here and report no failure to the caller.
 */
#include "platform/foundation/ProcessSetup.h"

#include <QThread>
#include <QThreadPool>
#include <QVariantAnimation>

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdlib>

#include <malloc.h>
#include <sys/resource.h>

namespace platform {

void prepareProcess() {
    OPENSSL_init_crypto(
        OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
}

void fitAddressSpaceLimit() {
    rlimit limit{};
    // With no limit, or when it cannot be read, malloc keeps its own arena setting.
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    if (std::getenv("MALLOC_ARENA_MAX"))
        return;
    ::mallopt(M_ARENA_MAX, 2);
}

void limitQtThreadPool() {
    // For example, 16 cores give 8 threads, and 2 cores give 2.
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

void makeAnimationTimerNow() {
    QVariantAnimation animation;
    animation.setStartValue(0);
    animation.setEndValue(1);
    animation.setDuration(1);
    // Starting is what makes the timer; stopping at once leaves nothing running.
    animation.start();
    animation.stop();
}

void returnFreedMemory() {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

} // namespace platform
