// What both platforms' browser opening share: which addresses are handed to the browser.
#include "os/system.hpp"

#include "lib/strings.hpp"

namespace brenmoor {

bool is_web_address(std::string_view url) {
    const std::string scheme = ascii_lower(url.substr(0, 8));
    if (!scheme.starts_with("http://") && !scheme.starts_with("https://")) return false;
    // Nothing a shell or a command line could take apart: no control characters.
    for (const char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    }
    return true;
}

Status check_web_address(const std::string& url) {
    if (is_web_address(url)) return Ok{};
    return make_error("cannot open " + url + ": only http and https addresses are opened");
}

}  // namespace brenmoor
