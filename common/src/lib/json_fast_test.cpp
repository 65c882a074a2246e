#include "lib/json_fast.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <type_traits>

#include "lib/json.hpp"

namespace brenmoor {
namespace {

// What a reader said: the value written back as JSON, or the error's text.
template <class T>
std::string outcome(const Result<T>& r) {
    if (!r) return "error: " + r.error().text();
    if constexpr (std::is_same_v<T, CacheEntries>) {
        // Unordered: written as an ordered map.
        std::map<std::string, CacheEntry> sorted(r->begin(), r->end());
        return encode_text(sorted);
    } else {
        return encode_text(*r);
    }
}

std::string nested(int levels, std::string_view inner) {
    return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(levels), ']');
}

const std::string kHash(64, 'a');

std::string manifest_with(std::string_view files, std::string_view extra = "") {
    return R"({"name":"Alpha","timestamp":1718000123,"manifest":{"command_line":"game.exe","files":)" +
           std::string(files) + R"(,"preserve":["saves/*"]})" + std::string(extra) + "}";
}

TEST(FastReaders, ManifestReplyReadsAsTheStrictReaderReadsIt) {
    const std::string file = R"({"path":"bin/game.exe","blake3":")" + kHash + R"(","size":1048576})";
    const std::string cases[] = {
        manifest_with("[" + file + "," + file + "]"),
        manifest_with("[]"),
        manifest_with("[" + file + "]", R"(,"later":{"deep":[1,2.5,-3,null,true,"\u00e9\ud83d\ude00"]})"),
        // a repeated key counts with its last value
        R"({"name":"A","name":"B","timestamp":1,"manifest":{"command_line":"","files":[]}})",
        // "preserve" may be missing; "command_line" may not
        R"({"name":"A","timestamp":1,"manifest":{"files":[]}})",
        R"({"name":"A","timestamp":1,"manifest":{"command_line":"x","files":[]}})",
        // sizes: negative, fractional, exponent, the largest, beyond 64 bits, minus zero
        manifest_with(R"([{"path":"a","blake3":"b","size":-1}])"),
        manifest_with(R"([{"path":"a","blake3":"b","size":1.5}])"),
        manifest_with(R"([{"path":"a","blake3":"b","size":1e3}])"),
        manifest_with(R"([{"path":"a","blake3":"b","size":18446744073709551615}])"),
        manifest_with(R"([{"path":"a","blake3":"b","size":18446744073709551616}])"),
        manifest_with(R"([{"path":"a","blake3":"b","size":-0}])"),
        // wrong types and missing fields, with the path of the fault
        manifest_with(R"([{"path":"a","blake3":"b","size":"1"}])"),
        manifest_with(R"([{"path":7,"blake3":"b","size":1}])"),
        manifest_with(R"([{"path":"a","size":1}])"),
        manifest_with(R"({"path":"a"})"),
        R"({"name":"A","timestamp":1})",
        "[]",
        // broken text: syntax, encoding, control characters, lone surrogates, trailing bytes
        "",
        "   ",
        R"({"name":"A",)",
        manifest_with("[]") + " x",
        "\xEF\xBB\xBF" + manifest_with("[]"),
        R"({"name":"caf)" "\xC3" R"(","timestamp":1,"manifest":{"command_line":"","files":[]}})",
        std::string(R"({"name":"a)") + '\x01' + R"(","timestamp":1,"manifest":{"command_line":"","files":[]}})",
        R"({"name":"\ud800","timestamp":1,"manifest":{"command_line":"","files":[]}})",
        R"({"name":"\udc00","timestamp":1,"manifest":{"command_line":"","files":[]}})",
        R"({"name":"\u0000","timestamp":1,"manifest":{"command_line":"","files":[]}})",
        // nesting around the limits of both readers
        manifest_with("[]", R"(,"x":)" + nested(14, "1")),
        manifest_with("[]", R"(,"x":)" + nested(20, "1")),
        manifest_with("[]", R"(,"x":)" + nested(62, "1")),
        manifest_with("[]", R"(,"x":)" + nested(70, "1")),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::string strict = outcome(decode_text<ManifestResponse>(text));
        EXPECT_EQ(outcome(decode_manifest_response_text(text)), strict);
    }
    EXPECT_EQ(decode_manifest_response_text(manifest_with("[" + file + "]"))->manifest.files.at(0).size, 1048576u);
}

TEST(FastReaders, SyncCacheReadsAsTheStrictReaderReadsIt) {
    const std::string entry = R"({"size":3,"mtime":1718000123,"blake3":")" + kHash + R"("})";
    const std::string cases[] = {
        "{}",
        R"({"a/b.txt":)" + entry + R"(,"één":)" + entry + "}",
        // a repeated key keeps its last value, and every value must decode
        R"({"a":{"size":1,"mtime":0,"blake3":"x"},"a":{"size":2,"mtime":0,"blake3":"y"}})",
        R"({"a":{"size":-1,"mtime":0,"blake3":"x"},"a":{"size":2,"mtime":0,"blake3":"y"}})",
        R"({"a":{"size":1,"mtime":0}})",
        R"({"a":[]})",
        // a field the records do not know: ignored, unless it is not JSON
        R"({"a":{"size":1,"mtime":0,"blake3":"x","later":[1,{"b":null}]}})",
        R"({"a":{"size":1,"mtime":0,"blake3":"x","later":[1,{"b":nul}]}})",
        R"({"a":{"size":1,"mtime":0,"blake3":"x"}} {})",
        std::string(R"({"a)") + '\x02' + R"(":{"size":1,"mtime":0,"blake3":"x"}})",
        "[]",
        R"({"a":)" + entry,
        "",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::string strict = outcome(decode_map_text<CacheEntries>(text));
        EXPECT_EQ(outcome(decode_cache_entries_text(text)), strict);
    }
}

}  // namespace
}  // namespace brenmoor
