// OpenSSL's start-up for every TLS connection of the client (HTTP and the live socket).
#pragma once

namespace brenmoor {

// Initialises OpenSSL once, without reading any configuration file: neither the one its build
// names nor one that OPENSSL_CONF points at. A configuration can load modules into the process
// and change what is trusted; the client is configured by client.ini alone. Call before any other
// use of OpenSSL; later calls do nothing.
void init_openssl_without_config();

}  // namespace brenmoor
