// Arbitrary bytes as a live event, a manifest reply and playtest settings: decoding must never
// crash, and whatever decodes must survive writing and reading back unchanged. The fast readers
// of the manifest reply and the sync cache must give exactly what the strict reader gives. The
// same bytes also go through the mount-point and slug rules, whose results have fixed shapes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/json_fast.hpp"
#include "lib/playtest_helpers.hpp"
#include "lib/records.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

template <class T>
void check_round_trip(std::string_view text) {
    brenmoor::Result<T> first = brenmoor::decode_text<T>(text);
    if (!first) {
        require(!first.error().chain.empty());
        return;
    }
    const std::string written = brenmoor::encode_text(*first);
    brenmoor::Result<T> second = brenmoor::decode_text<T>(written);
    require(second.ok());
    require(*second == *first);
    require(brenmoor::encode_text(*second) == written);
}

// The same value, or an error with the same text.
template <class T>
void require_same(const brenmoor::Result<T>& fast, const brenmoor::Result<T>& strict) {
    require(fast.ok() == strict.ok());
    if (fast.ok()) {
        require(*fast == *strict);
    } else {
        require(fast.error().text() == strict.error().text());
    }
}

void check_fast_readers(const std::string& text) {
    require_same(brenmoor::decode_manifest_response_text(text), brenmoor::decode_text<brenmoor::ManifestResponse>(text));
    require_same(brenmoor::decode_cache_entries_text(text),
                 brenmoor::decode_map_text<brenmoor::CacheEntries>(text));
}

void check_mount_point(std::string_view text) {
    brenmoor::Result<std::string> mount = brenmoor::normalize_mount_point(text);
    if (!mount) return;
    const std::string& m = *mount;
    require(m.find("//") == std::string::npos);
    require(m.find('\\') == std::string::npos);
    require(m.find(':') == std::string::npos);
    require(m.empty() || (m.front() != '/' && m.back() != '/'));
    // White space is trimmed only at the ends of the whole text, so a component may keep some
    // (" \\ x" gives " x"); a result without it at its ends is a fixed point.
    if (brenmoor::trim_white_space(m) != m) return;
    brenmoor::Result<std::string> again = brenmoor::normalize_mount_point(m);
    require(again.ok() && *again == m);
}

void check_slug(std::string_view text) {
    const std::string slug = brenmoor::slug_from_name(text);
    require(!slug.empty());
    require(slug.front() != '-' && slug.back() != '-');
    require(slug.find("--") == std::string::npos);
    for (const char c : slug) {
        require((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    }
    require(brenmoor::slug_from_name(slug) == slug);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_round_trip<brenmoor::ServerEvent>(text);
    check_round_trip<brenmoor::ManifestResponse>(text);
    check_round_trip<brenmoor::PlaytestSettings>(text);
    check_fast_readers(std::string(text));
    check_mount_point(text);
    check_slug(text);
    return 0;
}
