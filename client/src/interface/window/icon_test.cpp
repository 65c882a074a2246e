/*
 * Builds small ICO files in memory, byte by byte, and checks which image decode_icon picks, the
 * RGBA it returns and the error text it gives for damaged input. The helpers stack up: integers go
 * into a byte vector, the bitmap and PNG builders turn pixels into images, and ico() puts a header
 * and directory in front of them. The table-driven tests then feed these files to decode_icon,
 * while the last test takes the embedded icon instead.
 */
#include "window/icon.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

#include "window/assets.hpp"

namespace brenmoor {
namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first, as ICO and BMP store integers: 0x1234 becomes 34 12. Bits above the lowest 16
// are dropped.
void put_u16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<unsigned char>(v & 0xff));
    out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}

void put_u32(Bytes& out, std::uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

// ico() writes width_byte as both width and height of the directory entry and never compares it
// with the image, so a 256-pixel image must be given 0 here.
struct Entry {
    unsigned char width_byte;
    Bytes image;
};

// An ICO file: header, directory, then the images in directory order.
Bytes ico(const std::vector<Entry>& entries, std::uint16_t type = 1) {
    Bytes out;
    put_u16(out, 0);
    put_u16(out, type);
    put_u16(out, static_cast<std::uint32_t>(entries.size()));
    // The first image starts after the 6-byte header and 16 bytes per entry: 6 + 16 * 3 = 54 for
    // three entries. The images must follow in directory order without gaps, or the offsets would
    // point at the wrong bytes.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * entries.size());
    for (const Entry& e : entries) {
        out.push_back(e.width_byte);
        out.push_back(e.width_byte);
        out.push_back(0);  // colour count
        out.push_back(0);  // reserved
        put_u16(out, 1);   // planes
        put_u16(out, 32);  // bits per pixel
        put_u32(out, static_cast<std::uint32_t>(e.image.size()));
        put_u32(out, offset);
        offset += static_cast<std::uint32_t>(e.image.size());
    }
    for (const Entry& e : entries) out.insert(out.end(), e.image.begin(), e.image.end());
    return out;
}

// The stored height counts colour rows and mask rows together, so it is twice the visible height.
// Width lies at offset 4, height at 8 and compression at 16, which is where the error cases patch
// them.
Bytes bitmap_header(std::int32_t width, std::int32_t stored_height, std::uint16_t bits) {
    Bytes out;
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(width));
    put_u32(out, static_cast<std::uint32_t>(stored_height));
    put_u16(out, 1);
    put_u16(out, bits);
    for (int i = 0; i < 6; ++i) put_u32(out, 0);  // compression, sizes, resolution, palette
    return out;
}

// A 32-bit DIB with rows given top to bottom as B,G,R,A bytes, and an all-clear AND mask.
Bytes bitmap32(std::uint32_t width, const std::vector<Bytes>& rows_top_down) {
    const auto height = static_cast<std::uint32_t>(rows_top_down.size());
    Bytes out = bitmap_header(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height * 2), 32);
    // DIB rows are stored bottom row first, hence the reverse walk. A 32-bit row is already a
    // multiple of 4 bytes and needs no padding.
    for (auto row = rows_top_down.rbegin(); row != rows_top_down.rend(); ++row) {
        out.insert(out.end(), row->begin(), row->end());
    }
    // The mask has one bit per pixel and rows padded to 4 bytes: width 48 gives (48 + 31) / 32 = 2
    // words, or 8 bytes, while width 16 gives 4.
    const std::size_t mask_stride = ((width + 31) / 32) * 4;
    out.insert(out.end(), mask_stride * height, 0);
    return out;
}

// A bitmap of one colour: every pixel (b, g, r, 255).
Bytes solid_bitmap(std::uint32_t size, unsigned char b, unsigned char g, unsigned char r) {
    Bytes row;
    for (std::uint32_t x = 0; x < size; ++x) row.insert(row.end(), {b, g, r, 255});
    return bitmap32(size, std::vector<Bytes>(size, row));
}

Bytes png(int width, int height, const Bytes& rgba) {
    Bytes out;
    // The lambda captures nothing so that it converts to the C callback type; the output vector
    // travels through the context pointer instead. Appending keeps the bytes in order however many
    // pieces the writer hands over.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<unsigned char*>(data);
            static_cast<Bytes*>(context)->insert(static_cast<Bytes*>(context)->end(), bytes, bytes + size);
        },
        &out, width, height, 4, rgba.data(), width * 4);
    return out;
}

// Takes red first, unlike solid_bitmap, which takes blue first.
Bytes solid_png(int size, unsigned char r, unsigned char g, unsigned char b) {
    Bytes rgba;
    for (int i = 0; i < size * size; ++i) rgba.insert(rgba.end(), {r, g, b, 255});
    return png(size, size, rgba);
}

Bytes first_pixel(const Icon& icon) {
    return Bytes(icon.rgba.begin(), icon.rgba.begin() + 4);
}

struct ChoiceCase {
    const char* name;
    std::vector<Entry> entries;
    std::uint32_t width;
    Bytes pixel;  // RGBA of the chosen image
};

// The entries of a case differ in colour, so the first pixel tells which one was chosen. In the
// second case byte 255 is greater than byte 0 and also comes later, so comparing raw bytes would
// pick the wrong image. In the first tie case a narrower entry follows the equal ones, so simply
// taking the last entry would fail too.
TEST(DecodeIcon, ChoosesTheWidestEntryAndTheLaterOneOnTies) {
    const ChoiceCase cases[] = {
        {"widest wins wherever it is",
         {{16, solid_bitmap(16, 0, 0, 200)}, {48, solid_bitmap(48, 0, 200, 0)}, {32, solid_bitmap(32, 200, 0, 0)}},
         48,
         {0, 200, 0, 255}},
        {"width byte 0 means 256",
         {{0, solid_bitmap(256, 0, 0, 200)}, {255, solid_bitmap(255, 0, 200, 0)}},
         256,
         {200, 0, 0, 255}},
        {"tie goes to the later entry",
         {{32, solid_bitmap(32, 0, 0, 200)}, {32, solid_bitmap(32, 0, 200, 0)}, {16, solid_bitmap(16, 200, 0, 0)}},
         32,
         {0, 200, 0, 255}},
        {"tie at 256 goes to the later entry",
         {{0, solid_png(256, 10, 20, 30)}, {0, solid_bitmap(256, 0, 200, 0)}, {48, solid_bitmap(48, 0, 0, 9)}},
         256,
         {0, 200, 0, 255}},
        {"PNG entry among bitmaps",
         {{16, solid_bitmap(16, 0, 0, 200)}, {0, solid_png(256, 10, 20, 30)}, {32, solid_bitmap(32, 200, 0, 0)}},
         256,
         {10, 20, 30, 255}},
        {"single entry", {{1, solid_bitmap(1, 1, 2, 3)}}, 1, {3, 2, 1, 255}},
    };
    for (const ChoiceCase& c : cases) {
        Result<Icon> icon = decode_icon(ico(c.entries));
        // Fatal, because the lines below read the icon, which is there only on success.
        ASSERT_TRUE(icon.ok()) << c.name << ": " << icon.error().text();
        EXPECT_EQ(icon->width, c.width) << c.name;
        EXPECT_EQ(icon->height, c.width) << c.name;
        EXPECT_EQ(icon->rgba.size(), std::size_t{c.width} * c.width * 4) << c.name;
        EXPECT_EQ(first_pixel(*icon), c.pixel) << c.name;
    }
}

TEST(DecodeIcon, DecodesPixelsOfEachEntryKind) {
    struct PixelCase {
        const char* name;
        Bytes image;
        std::uint32_t width;
        std::uint32_t height;
        Bytes rgba;
    };
    Bytes bitmap24 = bitmap_header(3, 4, 24);
    // Rows bottom-up, 9 bytes of B,G,R padded to 12, then the mask rows (padded to 4 bytes).
    for (unsigned char v : {0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x30, 0x31, 0x32, 0, 0, 0}) bitmap24.push_back(v);
    // Stored second, so this is the top row and comes first in the expected pixels: 40 41 42 turns
    // into 42 41 40.
    for (unsigned char v : {0x40, 0x41, 0x42, 0x50, 0x51, 0x52, 0x60, 0x61, 0x62, 0, 0, 0}) bitmap24.push_back(v);
    // The highest bit of a mask byte is the leftmost pixel: 0x20 is 0010 0000, which marks x=2. A
    // set bit gives alpha 0, a clear one 255.
    for (unsigned char v : {0x20, 0, 0, 0, 0x80, 0, 0, 0}) bitmap24.push_back(v);  // bottom row: x=2 transparent; top row: x=0

    // One visible row whose alpha bytes are both 0, which the decoder must take as having no
    // alpha. The first case below has nonzero alpha bytes, and those are kept.
    Bytes no_alpha = bitmap_header(2, 2, 32);
    for (unsigned char v : {1, 2, 3, 0, 4, 5, 6, 0}) no_alpha.push_back(v);
    for (unsigned char v : {0x40, 0, 0, 0}) no_alpha.push_back(v);  // x=1 transparent

    const PixelCase cases[] = {
        {"32-bit bitmap, bottom-up rows with alpha",
         bitmap32(2, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}}),
         2,
         2,
         {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
        {"24-bit bitmap, padded rows, AND mask gives transparency",
         bitmap24,
         3,
         2,
         {0x42, 0x41, 0x40, 0, 0x52, 0x51, 0x50, 255, 0x62, 0x61, 0x60, 255,
          0x12, 0x11, 0x10, 255, 0x22, 0x21, 0x20, 255, 0x32, 0x31, 0x30, 0}},
        {"32-bit bitmap without alpha uses the AND mask", no_alpha, 2, 1, {3, 2, 1, 255, 6, 5, 4, 0}},
        {"PNG", png(2, 1, {1, 2, 3, 4, 250, 251, 252, 253}), 2, 1, {1, 2, 3, 4, 250, 251, 252, 253}},
    };
    for (const PixelCase& c : cases) {
        // ico() repeats the width as the directory's height byte, so the 3 by 2 and 2 by 1 images
        // pass only if the height comes from the image itself.
        Result<Icon> icon = decode_icon(ico({{static_cast<unsigned char>(c.width), c.image}}));
        ASSERT_TRUE(icon.ok()) << c.name << ": " << icon.error().text();
        EXPECT_EQ(icon->width, c.width) << c.name;
        EXPECT_EQ(icon->height, c.height) << c.name;
        EXPECT_EQ(icon->rgba, c.rgba) << c.name;
    }
}

TEST(DecodeIcon, RejectsBrokenFiles) {
    struct ErrorCase {
        const char* name;
        Bytes file;
        std::string error;
    };
    // The valid starting point: 22 bytes of header and directory, then a 64-byte image of 40
    // header, 16 pixel and 8 mask bytes, 86 in total.
    const Bytes good = ico({{2, bitmap32(2, {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}})}});
    auto patched = [&](std::size_t at, std::uint32_t value) {
        Bytes out = good;
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(value >> (8 * i));
        return out;
    };
    Bytes wrong_count(good.begin(), good.begin() + 6 + 16);  // header and one entry, no image
    // Two entries would need 6 + 32 = 38 bytes, but the file has 22.
    wrong_count[4] = 2;
    Bytes no_images = {0, 0, 1, 0, 0, 0};
    auto with_pixels = [](Bytes header, std::size_t pixel_bytes) {
        header.insert(header.end(), pixel_bytes, 0);
        return header;
    };
    const Bytes image_8bpp = ico({{2, with_pixels(bitmap_header(2, 4, 8), 64)}});
    // Two 24-bit rows of 2 px are 8 bytes each with padding; the mask is missing.
    const Bytes mask_missing = ico({{2, with_pixels(bitmap_header(2, 4, 24), 16)}});
    // One and a half of the two 8-byte rows.
    const Bytes pixels_short = ico({{2, with_pixels(bitmap_header(2, 4, 32), 12)}});
    // No pixels follow the header, yet the expected error is about dimensions, so the decoder has
    // to judge the size before it looks for the pixel bytes.
    const Bytes huge = ico({{0, bitmap_header(100000, 200000, 32)}});
    const std::size_t image_at = 6 + 16;

    // In the wrap-around case 0xFFFFFFF0 + 64 is 48 in 32-bit arithmetic, which lies inside the
    // 86-byte file, so a bounds check must not add the two in 32 bits. Width 0xFFFFFFFE is -2 as a
    // signed field, and a stored height of 3 cannot be split into equal colour and mask halves.
    const ErrorCase cases[] = {
        {"empty", {}, "icon directory is truncated"},
        {"header only partly there", {0, 0, 1}, "icon directory is truncated"},
        {"cursor, not icon", ico({{2, solid_bitmap(2, 0, 0, 0)}}, 2), "not an icon file"},
        {"no images", no_images, "icon file holds no images"},
        {"directory longer than the file", wrong_count, "icon directory is truncated"},
        {"offset past the end", patched(6 + 12, 100000), "icon image 0 lies outside the file"},
        {"size past the end", patched(6 + 8, 100000), "icon image 0 lies outside the file"},
        {"offset plus size wraps around", patched(6 + 12, 0xFFFFFFF0u), "icon image 0 lies outside the file"},
        {"bitmap header cut short", ico({{2, Bytes(20, 1)}}), "icon image 0: bitmap header is truncated"},
        {"bitmap header size beyond the image", patched(image_at, 4000), "icon image 0: bitmap header is truncated"},
        {"file cut short", Bytes(good.begin(), good.end() - 12), "icon image 0 lies outside the file"},
        {"pixels cut short", pixels_short, "icon image 0: bitmap pixels are truncated"},
        {"odd stored height", patched(image_at + 8, 3), "icon image 0: bitmap has unsupported dimensions"},
        {"negative width", patched(image_at + 4, 0xFFFFFFFEu), "icon image 0: bitmap has unsupported dimensions"},
        {"huge bitmap", huge, "icon image 0: bitmap has unsupported dimensions"},
        {"8 bits per pixel", image_8bpp, "icon image 0: bitmap has 8 bits per pixel; only 24 and 32 are supported"},
        {"compressed bitmap", patched(image_at + 16, 1), "icon image 0: compressed bitmaps are not supported"},
        {"24-bit bitmap without its mask", mask_missing, "icon image 0: bitmap mask is truncated"},
    };
    for (const ErrorCase& c : cases) {
        Result<Icon> icon = decode_icon(c.file);
        ASSERT_FALSE(icon.ok()) << c.name;
        EXPECT_EQ(icon.error().text(), c.error) << c.name;
    }
}

TEST(DecodeIcon, RejectsBrokenPngEntries) {
    const Bytes good = solid_png(4, 1, 2, 3);
    // The signature and header chunk of a PNG take 8 + 25 = 33 bytes, so the second case still has
    // a whole header and breaks off after it.
    const Bytes cases[] = {
        Bytes(good.begin(), good.begin() + 8),    // signature only
        Bytes(good.begin(), good.begin() + 40),   // cut inside the data
    };
    for (const Bytes& image : cases) {
        Result<Icon> icon = decode_icon(ico({{4, image}}));
        ASSERT_FALSE(icon.ok());
        EXPECT_THAT(icon.error().text(), testing::StartsWith("icon image 0: PNG image is invalid: "));
    }
}

TEST(DecodeIcon, TheEmbeddedIconDecodesToItsLargestImage) {
    Result<Icon> icon = decode_icon(embedded_icon());
    ASSERT_TRUE(icon.ok()) << icon.error().text();
    EXPECT_EQ(icon->width, 256u);
    EXPECT_EQ(icon->height, 256u);
    // Fatal, because the alpha reads below index as far as byte 131587.
    ASSERT_EQ(icon->rgba.size(), 256u * 256u * 4u);
    EXPECT_EQ(icon->rgba[3], 0) << "the top left corner is outside the rounded tile";
    EXPECT_EQ(icon->rgba[(128u * 256u + 128u) * 4u + 3u], 255) << "the middle is opaque";
}

}  // namespace
}  // namespace brenmoor
