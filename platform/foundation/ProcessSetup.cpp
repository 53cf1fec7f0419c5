#include "platform/foundation/ProcessSetup.h"

#include <QThread>
#include <QThreadPool>

#include <openssl/crypto.h>

#include <algorithm>

namespace platform {

void prepareProcess() {
    OPENSSL_init_crypto(
        OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
}

void limitQtThreadPool() {
    QThreadPool::globalInstance()->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
}

} // namespace platform
