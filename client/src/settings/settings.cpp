/*
 * Picks the server address: the configured one, or the built-in default when empty.
 */
#include "settings/settings.hpp"

#include "build_info.hpp"

namespace brenmoor {

std::string effective_server_url(const ClientSettings& settings) {
    return settings.server_url.empty() ? std::string(DEFAULT_SERVER_URL) : settings.server_url;
}

}  // namespace brenmoor
