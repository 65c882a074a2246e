#include "window/startup.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdio>

#include "window/assets.hpp"

namespace brenmoor {

void select_tls_backend() {
    // Both calls only set up process-wide state on their first run. A failure here would
    // surface again, with a proper message, when the HTTP client is built.
    OPENSSL_init_ssl(0, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

std::optional<Icon> load_window_icon() {
    Result<Icon> icon = decode_icon(embedded_icon());
    if (!icon) {
        std::fputs("could not decode the embedded application icon\n", stderr);
        return std::nullopt;
    }
    return std::move(icon).value();
}

WindowOptions main_window_options(std::optional<Icon> icon) {
    return {"Brenmoor", kMainWindowWidth, kMainWindowHeight, std::move(icon)};
}

}  // namespace brenmoor
