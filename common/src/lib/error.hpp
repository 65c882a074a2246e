// Errors as values: a chain of context messages, outermost first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace brenmoor {

// A server rejection: a non-2xx HTTP status with the body the server sent.
struct HttpStatus {
    std::uint16_t code = 0;
    std::string body;
};

struct Error {
    std::vector<std::string> chain;  // outermost context first, root cause last
    std::optional<HttpStatus> http;  // set when the root cause is a server rejection

    // The chain joined with ": ".
    std::string text() const;
};

Error make_error(std::string message);
Error make_http_error(HttpStatus status, std::string message);
// Wraps an error in one more (outer) context.
Error with_context(Error inner, std::string context);

struct Ok {};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const { return std::get<1>(v_); }
    Error& error() { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

using Status = Result<Ok>;

// Adds an outer context to a failed result; a success passes through.
template <class T>
Result<T> context(Result<T> r, std::string message) {
    if (r.ok()) return r;
    return with_context(std::move(r.error()), std::move(message));
}

}  // namespace brenmoor
