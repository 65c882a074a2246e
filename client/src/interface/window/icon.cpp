/*
 * Turns the bytes of an ICO file into a single RGBA image with its top row first. decode_icon
 * picks the widest directory entry, checks that its data lies inside the file, and passes that
 * slice to the PNG or the bitmap decoder according to its signature. The integer readers do no
 * bounds checks, so each caller compares sizes before it reads. Malformed input comes back as an
 * error result.
 */
#include "window/icon.hpp"

#include <stb/stb_image.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace brenmoor {
namespace {

// The header is three 16-bit fields: reserved, type and image count. A file with three images
// needs at least 6 + 3 * 16 = 54 bytes.
constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kDirectoryEntrySize = 16;
constexpr std::size_t kBitmapHeaderMinSize = 40;
// No real icon comes near this; it keeps a hostile header from asking for huge allocations.
constexpr std::uint32_t kMaxDimension = 1024;

// Low byte first: 0x20 0x01 reads as 0x0120. The caller must make sure that at + 1 is inside the
// span.
std::uint16_t read_u16(std::span<const unsigned char> d, std::size_t at) {
    return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const unsigned char> d, std::size_t at) {
    // Each byte is widened before the shift; otherwise it would be shifted as a signed int, and a
    // top byte of 0x80 or more would reach the sign bit.
    return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
           (static_cast<std::uint32_t>(d[at + 2]) << 16) |
           (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// Keeps the bit pattern, so FF FF FF FF becomes -1; decode_bitmap rejects such sizes.
std::int32_t read_i32(std::span<const unsigned char> d, std::size_t at) {
    return static_cast<std::int32_t>(read_u32(d, at));
}

// Offset and size are as the file states them; decode_icon checks them against the file's length.
struct DirectoryEntry {
    std::size_t index = 0;
    std::uint32_t width = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

Result<DirectoryEntry> widest_entry(std::span<const unsigned char> ico) {
    if (ico.size() < kDirectoryHeaderSize) return make_error("icon directory is truncated");
    if (read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1) return make_error("not an icon file");
    const std::size_t count = read_u16(ico, 4);
    if (count == 0) return make_error("icon file holds no images");
    if (ico.size() < kDirectoryHeaderSize + count * kDirectoryEntrySize) {
        return make_error("icon directory is truncated");
    }
    DirectoryEntry best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kDirectoryHeaderSize + i * kDirectoryEntrySize;
        // The width is stored in one byte, where 0 stands for 256.
        const std::uint32_t width = ico[at] == 0 ? 256u : ico[at];
        // On a tie the later entry wins: widths 16, 32, 32 give index 2.
        if (width >= best.width) {
            best = {i, width, read_u32(ico, at + 12), read_u32(ico, at + 8)};
        }
    }
    return best;
}

bool is_png(std::span<const unsigned char> image) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length test comes first so that memcmp never reads past a short image.
    return image.size() >= sizeof kSignature && std::memcmp(image.data(), kSignature, sizeof kSignature) == 0;
}

Result<Icon> decode_png(std::span<const unsigned char> image) {
    // stb_image takes the length as an int.
    if (image.size() > static_cast<std::size_t>(INT_MAX)) return make_error("PNG image is too large");
    const auto length = static_cast<int>(image.size());
    int width = 0;
    int height = 0;
    int channels = 0;
    // Reads the dimensions without decoding, so an oversized image is refused before its pixels
    // are allocated.
    if (stbi_info_from_memory(image.data(), length, &width, &height, &channels) == 0) {
        return make_error(std::string("PNG image is invalid: ") + stbi_failure_reason());
    }
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxDimension ||
        static_cast<std::uint32_t>(height) > kMaxDimension) {
        return make_error("PNG image has unsupported dimensions");
    }
    // The 4 asks for RGBA whatever the file holds. The buffer belongs to stb_image, and the
    // deleter releases it on every return path.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(image.data(), length, &width, &height, &channels, 4), stbi_image_free);
    if (!pixels) return make_error(std::string("PNG image is invalid: ") + stbi_failure_reason());
    Icon icon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
    icon.rgba.assign(pixels.get(), pixels.get() + std::size_t{icon.width} * icon.height * 4);
    return icon;
}

// Rows of a DIB are stored bottom-up and padded to a multiple of four bytes.
std::size_t row_stride(std::uint32_t width, std::uint32_t bits_per_pixel) {
    // Rounds the bits up to whole 32-bit words: 17 pixels of 24 bits are 408 bits, so 13 words or
    // 52 bytes. The same width at 1 bit takes 4 bytes.
    return ((std::size_t{width} * bits_per_pixel + 31) / 32) * 4;
}

Result<Icon> decode_bitmap(std::span<const unsigned char> image) {
    if (image.size() < kBitmapHeaderMinSize) return make_error("bitmap header is truncated");
    const std::uint32_t header_size = read_u32(image, 0);
    const std::int32_t raw_width = read_i32(image, 4);
    const std::int32_t raw_height = read_i32(image, 8);
    const std::uint16_t bits = read_u16(image, 14);
    const std::uint32_t compression = read_u32(image, 16);
    // Pixels start after the size the header states, which may exceed 40, so that size must fit in
    // the image too.
    if (header_size < kBitmapHeaderMinSize || header_size > image.size()) {
        return make_error("bitmap header is truncated");
    }
    // The stored height covers the colour rows and the AND mask, so it is twice the image's.
    if (raw_width <= 0 || raw_height <= 0 || raw_height % 2 != 0 ||
        static_cast<std::uint32_t>(raw_width) > kMaxDimension ||
        static_cast<std::uint32_t>(raw_height / 2) > kMaxDimension) {
        return make_error("bitmap has unsupported dimensions");
    }
    if (bits != 32 && bits != 24) {
        return make_error("bitmap has " + std::to_string(bits) + " bits per pixel; only 24 and 32 are supported");
    }
    if (compression != 0) return make_error("compressed bitmaps are not supported");

    const auto width = static_cast<std::uint32_t>(raw_width);
    const auto height = static_cast<std::uint32_t>(raw_height / 2);
    // For 32 by 32 pixels at 32 bits the strides are 128 and 4 bytes; with a 40-byte header the
    // mask starts at 40 + 4096 = 4136 and ends at 4264.
    const std::size_t colour_stride = row_stride(width, bits);
    const std::size_t mask_stride = row_stride(width, 1);
    const std::size_t colour_at = header_size;
    const std::size_t mask_at = colour_at + colour_stride * height;
    if (image.size() < mask_at) return make_error("bitmap pixels are truncated");
    // A missing mask is no error yet; it matters only if the colours turn out to carry no alpha.
    const bool has_mask = image.size() >= mask_at + mask_stride * height;

    Icon icon{width, height, std::vector<unsigned char>(std::size_t{width} * height * 4)};
    const std::size_t bytes_per_pixel = bits / 8;
    // Decided over the whole image: a single nonzero alpha value keeps the stored alpha everywhere
    // and leaves the mask unused.
    bool any_alpha = false;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Flips the rows: output row 0 comes from the last stored row.
        const std::size_t source_row = colour_at + (height - 1 - y) * colour_stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const unsigned char* bgra = &image[source_row + x * bytes_per_pixel];
            unsigned char* out = &icon.rgba[(std::size_t{y} * width + x) * 4];
            // Stored pixels are blue, green, red, so the outer two swap places.
            out[0] = bgra[2];
            out[1] = bgra[1];
            out[2] = bgra[0];
            // A 24-bit pixel has no fourth byte; reading one would take the next pixel's blue or
            // run past the data.
            out[3] = bits == 32 ? bgra[3] : 255;
            any_alpha = any_alpha || (bits == 32 && bgra[3] != 0);
        }
    }
    // Without an alpha channel (24 bits, or 32 bits whose alpha is all zero) the AND mask
    // says which pixels are transparent.
    if (!any_alpha) {
        if (!has_mask) return make_error("bitmap mask is truncated");
        for (std::uint32_t y = 0; y < height; ++y) {
            const std::size_t source_row = mask_at + (height - 1 - y) * mask_stride;
            for (std::uint32_t x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1. A set bit
                // means transparent.
                const bool transparent = (image[source_row + x / 8] >> (7 - x % 8)) & 1;
                icon.rgba[(std::size_t{y} * width + x) * 4 + 3] = transparent ? 0 : 255;
            }
        }
    }
    return icon;
}

}  // namespace

Result<Icon> decode_icon(std::span<const unsigned char> ico) {
    Result<DirectoryEntry> entry = widest_entry(ico);
    if (!entry) return entry.error();
    const std::string where = "icon image " + std::to_string(entry->index);
    // The first test keeps the subtraction from wrapping. In a 100-byte file, offset 90 with size
    // 20 fails because only 10 bytes remain.
    if (entry->offset > ico.size() || entry->size > ico.size() - entry->offset) {
        return make_error(where + " lies outside the file");
    }
    const std::span<const unsigned char> image = ico.subspan(entry->offset, entry->size);
    return context(is_png(image) ? decode_png(image) : decode_bitmap(image), where);
}

}  // namespace brenmoor
