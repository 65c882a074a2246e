#include "net/tls_setup.hpp"

#include <mutex>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

namespace brenmoor {

void init_openssl_without_config() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The first initialisation decides: once it has run without the configuration, a later
        // request to load one (libcurl's, for instance) finds the work done.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    });
}

}  // namespace brenmoor
