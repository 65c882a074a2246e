/*
 * Builds errors as a list of messages and joins them, front to back, into one line of text.
 */
#include "error.hpp"

namespace brenmoor {

std::string Error::text() const {
    std::string out;
    for (const auto& part : chain) {
        if (!out.empty()) out += ": ";
        out += part;
    }
    return out;
}

Error make_error(std::string message) {
    Error e;
    e.chain.push_back(std::move(message));
    return e;
}

Error make_http_error(HttpStatus status, std::string message) {
    Error e = make_error(std::move(message));
    e.http = std::move(status);
    return e;
}

Error with_context(Error inner, std::string context) {
    // Inserting at the front keeps the root cause last; `http` travels along untouched.
    inner.chain.insert(inner.chain.begin(), std::move(context));
    return inner;
}

}  // namespace brenmoor
