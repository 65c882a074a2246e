#include "window/startup.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <utility>

#include "screens/app.hpp"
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

void run_app_frame(App& app, const Fonts& fonts) {
    update(app, fonts);
    if (std::exchange(app.attention_requested, false)) request_window_attention();
    if (app.exit_requested) request_window_close();
}

}  // namespace brenmoor
