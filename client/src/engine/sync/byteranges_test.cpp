// A multipart/byteranges body read in pieces of every size gives each part's range and bytes.
#include "sync/byteranges.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmoor {
namespace {

// What one run of the reader gave: the parts, the last status and whether the closing delimiter
// was seen.
struct Read {
    std::vector<std::string> parts;  // "{first}-{last}:{bytes}"
    Status status = Ok{};
    bool finished = false;
};

Read read_in_pieces(const std::string& body, std::size_t piece) {
    Read out;
    ByteRangesReader reader;
    reader.boundary = "B0";
    reader.on_part = [&](std::uint64_t first, std::uint64_t last) -> Status {
        out.parts.push_back(std::to_string(first) + "-" + std::to_string(last) + ":");
        return Ok{};
    };
    reader.on_bytes = [&](std::string_view bytes) -> Status {
        // Relies on on_part having run first, since it adds to the newest entry.
        out.parts.back() += bytes;
        return Ok{};
    };
    // Stops at the first error. Each piece is a temporary string gone after the call, so the
    // reader must copy whatever it needs later.
    for (std::size_t at = 0; at < body.size() && out.status; at += piece) out.status = reader.feed(body.substr(at, piece));
    out.finished = reader.finished();
    return out;
}

// The second part has a lowercase header name with no space after the colon, and a line end within
// its 5 bytes (4 to 8), which must not end the part.
const std::string kBody =
    "\r\n--B0\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-1/12\r\n\r\nco"
    "\r\n--B0\r\ncontent-range:bytes 4-8/12\r\n\r\non\r\nd"
    "\r\n--B0--\r\n";

TEST(ByteRanges, EveryPieceSizeGivesTheSameParts) {
    // From single bytes up to the whole body at once, so every delimiter and header gets split at
    // every position.
    for (std::size_t piece = 1; piece <= kBody.size(); ++piece) {
        const Read read = read_in_pieces(kBody, piece);
        ASSERT_TRUE(read.status) << piece << ": " << read.status.error().text();
        EXPECT_TRUE(read.finished) << piece;
        EXPECT_EQ(read.parts, (std::vector<std::string>{"0-1:co", "4-8:on\r\nd"})) << piece;
    }
}

TEST(ByteRanges, BrokenBodiesAreErrors) {
    const std::string no_range = "--B0\r\nContent-Type: x\r\n\r\nab\r\n--B0--";
    EXPECT_FALSE(read_in_pieces(no_range, 7).status);
    const std::string junk_after = "--B0\r\nContent-Range: bytes 0-1/9\r\n\r\nab\r\n--B0xx";
    EXPECT_FALSE(read_in_pieces(junk_after, 3).status);
    // No blank line ever ends these headers; in pieces of 100 the held text first passes 8192 at
    // the 82nd piece, with 8194 characters.
    const std::string endless_headers = "--B0\r\n" + std::string(10'000, 'h');
    EXPECT_FALSE(read_in_pieces(endless_headers, 100).status);
    // A body cut after its last part is no error to feed; only finished() shows that the closing
    // delimiter is missing.
    EXPECT_FALSE(read_in_pieces("--B0\r\nContent-Range: bytes 0-1/9\r\n\r\nab", 4).finished);
}

TEST(ByteRanges, TheBoundaryComesFromTheContentType) {
    EXPECT_EQ(byteranges_boundary(std::string("multipart/byteranges; boundary=00000000001")), "00000000001");
    // Mixed case in the type, quotes around the value and a parameter after it.
    EXPECT_EQ(byteranges_boundary(std::string("Multipart/Byteranges; boundary=\"a b\"; x=1")), "a b");
    EXPECT_EQ(byteranges_boundary(std::string("application/octet-stream")), std::nullopt);
    EXPECT_EQ(byteranges_boundary(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace brenmoor
