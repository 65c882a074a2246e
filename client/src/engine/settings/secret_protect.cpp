/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time through a
 * 24-bit group. The decoder returns nothing for input the encoder could not have produced.
 */
#include "settings/secret_protect.hpp"

#include <array>
#include <cstdint>

namespace brenmoor {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// "=" is not in the alphabet, so padding anywhere but at the end of the text is refused here.
std::optional<std::uint32_t> sextet(char c) {
    const auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos) return std::nullopt;
    return static_cast<std::uint32_t>(pos);
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            group <<= 8;
            if (k < n) group |= static_cast<unsigned char>(bytes[i + k]);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes fill n + 1 characters and the rest is padding: the single byte "M" (0x4D)
            // makes the group 0x4D0000 and the text "TQ==".
            out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

std::optional<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        // Only the last group may be padded, by one or two characters.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            group <<= 6;
            // Padding still shifts the group, so its bytes stay in the same positions. "TQ=="
            // gives 0x4D0000 and passes the check below, while "TR==" gives 0x4D1000 and is
            // refused.
            if (k >= 4 - padding) continue;
            const auto v = sextet(text[i + k]);
            if (!v) return std::nullopt;
            group |= *v;
        }
        // Padding bits must be zero, so that every byte string has exactly one encoding.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
        out += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

}  // namespace brenmoor
