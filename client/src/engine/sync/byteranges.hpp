// A multipart/byteranges body (the answer to a Range header with a list of ranges) read as it
// arrives: each part's Content-Range, then its bytes, without holding more than a part's headers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace brenmoor {

// The boundary of a "multipart/byteranges; boundary=..." Content-Type (quoted or not).
std::optional<std::string> byteranges_boundary(const std::optional<std::string>& content_type);

struct ByteRangesReader {
    std::string boundary;
    // A part begins: the first and last byte of the file it holds (its Content-Range).
    std::function<Status(std::uint64_t first, std::uint64_t last)> on_part;
    // A piece of the current part's bytes.
    std::function<Status(std::string_view bytes)> on_bytes;

    // The next piece of the body. Errors: a part without a Content-Range, headers too long, bytes
    // where a delimiter belongs, anything after the closing delimiter but its line end.
    Status feed(std::string_view chunk);
    // Whether the closing delimiter has arrived.
    bool finished() const { return state_ == State::Done; }

private:
    enum class State { Delimiter, AfterDelimiter, Headers, Body, Done };
    Status on_headers(std::string_view headers);
    State state_ = State::Delimiter;
    std::string pending_;  // text of a delimiter or of headers that is not whole yet
    std::uint64_t left_ = 0;  // of the current part's bytes
};

}  // namespace brenmoor
