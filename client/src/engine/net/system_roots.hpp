// The operating system's trusted certificate authorities, for the live connection's TLS.
#pragma once

#include <openssl/ssl.h>

#include "lib/error.hpp"

namespace brenmoor {

// Adds the system's trusted roots to the context's certificate store: OpenSSL's default
// locations on POSIX, the "ROOT" store of the Windows certificate stores on Windows.
Status add_system_roots(SSL_CTX* context);

}  // namespace brenmoor
