/*
 * Lets OpenSSL verify peers against its default certificate locations and turns a failure into the
 * client's own error.
 */
#include "net/system_roots.hpp"

#include <openssl/err.h>

namespace brenmoor {

Status add_system_roots(SSL_CTX* context) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        // The error queue belongs to the thread; entries left here could be mistaken for the
        // failure of a later TLS call.
        ERR_clear_error();
        return make_error("cannot load the system's trusted certificates");
    }
    return Ok{};
}

}  // namespace brenmoor
