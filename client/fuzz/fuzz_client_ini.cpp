// Feeds arbitrary bytes to the client.ini reader, and checks that every value survives the
// writer's encoding and the reader's decoding unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/ini.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = brenmoor::parse_ini(text);
    if (document) {
        for (const auto& [name, section] : document->sections) {
            for (const auto& [key, value] : section) {
                check(brenmoor::decode_ini_value(brenmoor::encode_ini_value(value)) == value);
                // A value written as a line of its own reads back as itself.
                const auto again = brenmoor::parse_ini("[s]\nk=" + brenmoor::encode_ini_value(value) + "\n");
                check(again.ok() && again->sections.at("s").at("k") == value);
            }
        }
    }
    check(brenmoor::decode_ini_value(brenmoor::encode_ini_value(text)) == text);
    return 0;
}
