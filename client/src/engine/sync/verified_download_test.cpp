/*
 * Checks which Content-Range values let a 206 answer continue a partial download at a given
 * offset.
 */
#include "sync/verified_download.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brenmoor {
namespace {

TEST(RangeContinues, OnlyTheRestOfTheFileFromTheOffsetTakesUpAPartial) {
    struct Case {
        std::optional<std::string> content_range;
        std::uint64_t offset;
        bool continues;
    };
    // "bytes 999-999/1000" is a rest of one byte and still counts. In "bytes 100-99/100" the last
    // byte does equal size - 1, so it is refused only because it lies before the offset.
    const Case cases[] = {
        {"bytes 100-999/1000", 100, true},
        {"bytes 999-999/1000", 999, true},
        {"bytes 0-999/1000", 100, false},    // the whole file again
        {"bytes 100-499/1000", 100, false},  // not up to the end
        {"bytes 100-999/*", 100, false},
        {"bytes 101-999/1000", 100, false},
        {"bytes */1000", 100, false},
        {"bytes 100-99/100", 100, false},
        {"bytes 100-18446744073709551615/0", 100, false},  // a zero total: the last byte wraps
        {std::nullopt, 100, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(range_continues(c.content_range, c.offset), c.continues) << c.content_range.value_or("(none)");
    }
}

}  // namespace
}  // namespace brenmoor
