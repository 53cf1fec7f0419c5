#include "platform/foundation/ProcessSetup.h"

#include <openssl/crypto.h>

namespace platform {

void prepareProcess() {
    OPENSSL_init_crypto(
        OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_ADD_ALL_CIPHERS, nullptr);
}

} // namespace platform
