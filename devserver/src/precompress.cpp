/*
 * Makes compressed copies of files with zstd, gzip and Brotli. For a playtest build,
 * precompress_build collects the distinct files, samples the start of each, streams the promising
 * ones through compress_file and records the copies that save enough in build.compressed.
 * write_gzip and write_brotli each handle one file and share stream_through, which reads the
 * source and marks the last piece so that the encoder can finish its stream. accepts_zstd is the
 * request side: it decides from an Accept-Encoding value whether zstd may be sent.
 */
#include "precompress.hpp"

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brenmoor::devserver {

namespace fs = std::filesystem;

namespace {

// Used for the copies that are kept; the probe and zstd_text use the much faster level 3.
constexpr int kLevel = 19;
constexpr std::size_t kProbe = std::size_t{1} << 20;

// unique_ptr does not call this for a null pointer, so a failed fopen needs no special case. The
// result of fclose is dropped, which is why the writers below call fflush and check it themselves.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct ContextFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

// True when at least 5 % is saved: 1000 bytes must come down to 950 or fewer. Multiplying both
// sides keeps the test in integers without rounding.
bool shrinks_enough(std::uint64_t original, std::uint64_t compressed) { return compressed * 100 <= original * 95; }

// Whether the file's first MiB shrinks by 5 % at a fast level: a file that does not (media,
// archives already compressed) is not worth the slow level.
bool worth_trying(const fs::path& file) {
    File in(std::fopen(file.c_str(), "rb"));
    // An unreadable file counts as not worth trying, so precompress_build skips it instead of
    // failing the build.
    if (!in) return false;
    std::string head(kProbe, '\0');
    // A file shorter than the probe is sampled whole; cutting the buffer to what was read keeps
    // the zero padding out of the measurement.
    head.resize(std::fread(head.data(), 1, head.size(), in.get()));
    if (head.empty()) return false;
    std::string out(ZSTD_compressBound(head.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), head.data(), head.size(), 3);
    return !ZSTD_isError(size) && shrinks_enough(head.size(), size);
}

// Streams `from` through zstd into `to`; returns the compressed size.
Result<std::uint64_t> compress_file(const fs::path& from, const fs::path& to) {
    File in(std::fopen(from.c_str(), "rb"));
    if (!in) return make_error("cannot read " + from.string());
    File out(std::fopen(to.c_str(), "wb"));
    if (!out) return make_error("cannot create " + to.string());
    std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, kLevel);
    // Ignored where libzstd is built without threads.
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    std::vector<char> input(ZSTD_CStreamInSize());
    std::vector<char> output(ZSTD_CStreamOutSize());
    std::uint64_t written = 0;
    for (;;) {
        const std::size_t got = std::fread(input.data(), 1, input.size(), in.get());
        // A short read means end of file or a read error; both end the loop, and ferror tells them
        // apart afterwards. If the size is an exact multiple of the buffer, one more read returns
        // 0 bytes and that empty piece closes the frame.
        const bool last = got < input.size();
        ZSTD_inBuffer piece{input.data(), got, 0};
        for (bool done = false; !done;) {
            ZSTD_outBuffer room{output.data(), output.size(), 0};
            const std::size_t left = ZSTD_compressStream2(context.get(), &room, &piece, last ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) return make_error(std::string("zstd: ") + ZSTD_getErrorName(left));
            if (std::fwrite(output.data(), 1, room.pos, out.get()) != room.pos) return make_error("cannot write " + to.string());
            written += room.pos;
            // For the last piece, zstd returns how many bytes it still has to flush, and only 0
            // means that the frame is complete. For earlier pieces it is enough that the input was
            // consumed; zstd may hold output back until later.
            done = last ? left == 0 : piece.pos == piece.size;
        }
        if (last) break;
    }
    if (std::ferror(in.get())) return make_error("cannot read " + from.string());
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    if (std::fflush(out.get()) != 0) return make_error("cannot write " + to.string());
    return written;
}

// Feeds `from` piece by piece to `step(input, size, last)`, which writes what it makes.
Status stream_through(const fs::path& from, const std::function<Status(const char*, std::size_t, bool)>& step) {
    // An empty file still gives one call, with size 0 and `last` set, so the encoder can write a
    // valid empty stream. The first error from `step` ends the reading and is returned.
    File in(std::fopen(from.c_str(), "rb"));
    if (!in) return make_error("cannot read " + from.string());
    std::vector<char> input(std::size_t{1} << 20);
    for (;;) {
        const std::size_t got = std::fread(input.data(), 1, input.size(), in.get());
        const bool last = got < input.size();
        // Checked before `step` runs, so a read error is never passed on as the regular end of the
        // data.
        if (last && std::ferror(in.get())) return make_error("cannot read " + from.string());
        if (Status s = step(input.data(), got, last); !s) return s;
        if (last) return Ok{};
    }
}

}  // namespace

Status write_gzip(const fs::path& from, const fs::path& to) {
    File out(std::fopen(to.c_str(), "wb"));
    if (!out) return make_error("cannot create " + to.string());
    // Zeroed allocator fields make zlib use its default ones.
    z_stream z{};
    // 15 window bits, +16: a gzip header and trailer.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return make_error("zlib: cannot start");
    std::vector<unsigned char> room(std::size_t{1} << 18);
    Status done = stream_through(from, [&](const char* data, std::size_t size, bool last) -> Status {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(size);
        int result = Z_OK;
        // A full output buffer may mean that more is pending, so deflate runs again until it
        // leaves room; the last piece goes on until Z_STREAM_END, when the trailer is out.
        do {
            z.next_out = room.data();
            z.avail_out = static_cast<uInt>(room.size());
            result = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR is no failure here: it appears when the previous round filled the buffer
            // exactly and nothing was left to do.
            if (result == Z_STREAM_ERROR) return make_error("zlib: cannot compress " + from.string());
            const std::size_t made = room.size() - z.avail_out;
            if (std::fwrite(room.data(), 1, made, out.get()) != made) return make_error("cannot write " + to.string());
        } while (z.avail_out == 0 || (last && result != Z_STREAM_END));
        return Ok{};
    });
    // Reached after errors too, since the returns inside the lambda leave only the lambda; zlib's
    // state is freed either way.
    deflateEnd(&z);
    if (done && std::fflush(out.get()) != 0) return make_error("cannot write " + to.string());
    return done;
}

Status write_brotli(const fs::path& from, const fs::path& to) {
    File out(std::fopen(to.c_str(), "wb"));
    if (!out) return make_error("cannot create " + to.string());
    std::unique_ptr<BrotliEncoderState, void (*)(BrotliEncoderState*)> encoder(
        BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 9);
    // The window is given as a power of two: 24 means about 16 MiB.
    BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, 24);
    Status done = stream_through(from, [&](const char* data, std::size_t size, bool last) -> Status {
        std::size_t in_left = size;
        auto next_in = reinterpret_cast<const std::uint8_t*>(data);
        const BrotliEncoderOperation op = last ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
        for (;;) {
            // With no output space offered, the encoder keeps its output in its own buffer, and
            // BrotliEncoderTakeOutput hands it over below.
            std::size_t out_left = 0;
            if (!BrotliEncoderCompressStream(encoder.get(), op, &in_left, &next_in, &out_left, nullptr, nullptr)) {
                return make_error("brotli: cannot compress " + from.string());
            }
            // Zero on the way in sets no limit on the piece; on the way out it holds the piece's
            // size.
            std::size_t made = 0;
            const std::uint8_t* piece = BrotliEncoderTakeOutput(encoder.get(), &made);
            if (made > 0 && std::fwrite(piece, 1, made, out.get()) != made) return make_error("cannot write " + to.string());
            const bool drained = in_left == 0 && !BrotliEncoderHasMoreOutput(encoder.get());
            // FINISH has to be repeated until the encoder reports the stream finished; an earlier
            // piece is done once its input is used up and no output waits.
            if (last ? BrotliEncoderIsFinished(encoder.get()) : drained) return Ok{};
        }
    });
    if (done && std::fflush(out.get()) != 0) return make_error("cannot write " + to.string());
    return done;
}

std::string zstd_text(std::string_view text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 3);
    // An empty result marks failure unambiguously, because even empty text compresses to a frame
    // with a header.
    if (ZSTD_isError(size)) return {};
    out.resize(size);
    return out;
}

Status precompress_build(PlaytestBuild& build, const fs::path& work_dir) {
    // One file may be listed under several roles or paths; the set has it compressed once.
    std::set<fs::path> files;
    for (const auto& [role, role_build] : build.roles) {
        for (const auto& [path, file] : role_build.files) files.insert(file);
    }
    const fs::path folder = work_dir / "compressed";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return make_error("creating " + folder.string() + ": " + ec.message());
    std::size_t n = 0;
    for (const fs::path& file : files) {
        const std::uint64_t size = fs::file_size(file, ec);
        // A file whose size cannot be read, or that is empty, is skipped without an error; a
        // failure in compress_file, by contrast, ends the whole run.
        if (ec || size == 0 || !worth_trying(file)) continue;
        // Numbers keep files with the same name in different folders apart. A removed copy leaves
        // a gap in the numbering.
        const fs::path copy = folder / (std::to_string(n++) + ".zst");
        Result<std::uint64_t> compressed = compress_file(file, copy);
        if (!compressed) return context(Status(compressed.error()), "compressing " + file.string());
        // The probe saw only the first MiB, so the saving is measured again on the whole file.
        if (shrinks_enough(size, *compressed)) {
            build.compressed.emplace(file, copy);
        } else {
            fs::remove(copy, ec);
        }
    }
    return Ok{};
}

bool accepts_zstd(const std::optional<std::string_view>& accept_encoding) {
    if (!accept_encoding) return false;
    std::string value;
    for (const char c : *accept_encoding) {
        // Dropping white space and case first lets the plain searches below work: "gzip, ZSTD;
        // Q=0.5" becomes "gzip,zstd;q=0.5".
        if (!std::isspace(static_cast<unsigned char>(c))) value += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    std::size_t start = 0;
    while (start <= value.size()) {
        // With no further comma, npos is cut to the length; `start` then moves past it and the
        // loop ends after this item.
        const std::size_t end = std::min(value.find(',', start), value.size());
        const std::string item = value.substr(start, end - start);
        start = end + 1;
        const std::size_t semicolon = item.find(';');
        if (item.substr(0, semicolon) != "zstd") continue;
        const std::size_t q = item.find(";q=");
        // The first zstd item decides. Without a weight it is accepted; "zstd;q=0" is a refusal,
        // and so is a weight that does not parse, as strtod then returns 0.
        return q == std::string::npos || std::strtod(item.c_str() + q + 3, nullptr) > 0;
    }
    return false;
}

}  // namespace brenmoor::devserver
