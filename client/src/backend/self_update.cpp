/*
 * Downloads a new client executable, checks it against the BLAKE3 hash the server sends, puts it
 * in the running one's place and restarts. The body is streamed into a ".ptdl" file and hashed on
 * the way; once the hash matches, the file is renamed to the ".new" name. The swap then renames
 * the running executable to ".old" and the new one to the running name. Each step relies on the
 * one before it, and the first error ends the update. The clean-up functions remove the ".new" and
 * ".old" files an update can leave behind.
 */
#include "backend/self_update.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "backend/system.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "lib/text.hpp"
#include "sync/local_files.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t MIB = 1024 * 1024;
constexpr int LEFTOVER_TRIES = 10;

// Allows tab and printable ASCII. The parameter is unsigned so that bytes from 128 up compare as
// large values, not as negative ones.
bool header_byte_allowed(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }

// The download file and its hash while the body streams in.
struct DownloadState {
    NewFile file;
    Blake3Hasher hasher;
    UpdateProgress progress;
    std::string expected;
};

// Runs when the response head arrives. The checksum is looked at before anything is created on
// disk, so a response without one ends the download with the folder untouched.
Status begin_download(DownloadState& state, const StreamHead& head, const UpdatePaths& paths) {
    auto expected = expected_hash(head.header("x-blake3"));
    if (!expected) return expected.error();
    state.expected = std::move(*expected);
    state.progress = start_progress(head.content_length);
    std::error_code error;
    fs::create_directories(paths.download.parent_path(), error);
    if (error) return with_context(make_error(error.message()), "creating " + path_text(paths.download.parent_path()));
    auto folder = open_folder(paths.download.parent_path());
    if (!folder) return folder.error();
    // A leftover (or a link planted in its place) is removed, never written through.
    auto file = create_new_file(*folder, paths.download.filename());
    if (!file) return file.error();
    state.file = std::move(*file);
    return Ok{};
}

// Hashes exactly the bytes it writes, in the same order, so the final hash stands for the file's
// content. A failed write is returned before the chunk counts as progress.
Status write_chunk(DownloadState& state, std::string_view chunk, const EventSender& events) {
    state.hasher.update(chunk);
    if (Status written = write_new_file(state.file, chunk); !written) return written;
    if (auto line = advance_progress(state.progress, chunk.size())) send_event(events, event::Status{std::move(*line)});
    return Ok{};
}


// The new executable gets the running one's permissions (on POSIX systems, the execute bits).
Status copy_permissions([[maybe_unused]] const UpdatePaths& paths) {
#ifndef _WIN32
    std::error_code error;
    const fs::perms perms = fs::status(paths.running, error).permissions();
    // Skipped when reading the running file's permissions failed, so that first error is the one
    // reported below.
    if (!error) fs::permissions(paths.download, perms, error);
    if (error) return with_context(make_error(error.message()), "making " + path_text(paths.download) + " executable");
#endif
    return Ok{};
}

Status move_into_place(const UpdatePaths& paths) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is removed before the rename.
    if (fs::exists(fs::symlink_status(paths.fresh, error))) {
        fs::remove(paths.fresh, error);
        if (error) return with_context(make_error(error.message()), "removing " + path_text(paths.fresh));
    }
    fs::rename(paths.download, paths.fresh, error);
    if (error) {
        return with_context(make_error(error.message()),
                            "renaming " + path_text(paths.download) + " to " + path_text(paths.fresh));
    }
    return Ok{};
}

}  // namespace

// All names stay in the running executable's folder, so the later renames never cross a file
// system. For "brenmoor.exe" they are "brenmoor.new.exe", "brenmoor.new.exe.ptdl" and
// "brenmoor.old.exe". The running path itself is kept as given; only the derived names go through
// the UTF-8 conversion.
UpdatePaths update_paths(const fs::path& running) {
    const fs::path name = path_from_utf8(lossy_utf8(path_text(running.filename())));
    std::string stem = path_text(name.stem());
    if (stem.empty()) stem = "brenmoor";
    const std::string extension = path_text(name.extension());
    const fs::path folder = running.parent_path();
    UpdatePaths paths;
    paths.running = running;
    paths.fresh = folder / path_from_utf8(stem + ".new" + extension);
    paths.download = folder / path_from_utf8(stem + ".new" + extension + ".ptdl");
    paths.old = folder / path_from_utf8(stem + ".old" + extension);
    return paths;
}

// A missing header and one with a disallowed byte give the same error. Length and digits are not
// checked here: a malformed value fails later, when download_update compares the hashes.
Result<std::string> expected_hash(const std::optional<std::string>& header) {
    if (!header) return make_error("the server sent no checksum with the client download");
    for (const char c : *header) {
        if (!header_byte_allowed(static_cast<unsigned char>(c))) {
            return make_error("the server sent no checksum with the client download");
        }
    }
    return *header;
}

UpdateProgress start_progress(std::optional<std::uint64_t> declared_length) {
    UpdateProgress progress;
    // A declared length of 0 is treated like no length, so the progress lines then leave out the "
    // / total" part.
    if (declared_length && *declared_length > 0) progress.total = declared_length;
    return progress;
}

// Returns a line only when the count of whole MiB changes. Going from 1.9 to 2.1 MiB gives a line,
// going on to 2.5 MiB gives none, and a chunk that crosses several MiB gives one.
std::optional<std::string> advance_progress(UpdateProgress& progress, std::uint64_t chunk_size) {
    progress.done += chunk_size;
    const std::uint64_t mib = progress.done / MIB;
    if (progress.reported_mib == mib) return std::nullopt;
    progress.reported_mib = mib;
    std::string line = "Downloading update — " + size_text(progress.done);
    if (progress.total) line += " / " + size_text(*progress.total);
    return line;
}

Result<std::uint64_t> download_update(const HttpContext& http, const EventSender& events, const UpdatePaths& paths) {
    DownloadState state;
    StreamSink sink;
    // Both callbacks refer to this function's locals, so they must not be called after it returns.
    sink.on_head = [&](const StreamHead& head) { return begin_download(state, head, paths); };
    sink.on_chunk = [&](std::string_view chunk) { return write_chunk(state, chunk, events); };
    auto done = send_streaming(http, build_request(http, HttpMethod::Get, CLIENT_DOWNLOAD_PATH), sink);
    // A failed transfer leaves the partial download; the next attempt removes it and starts anew.
    if (!done) return done.error();
    // The file is closed before it is renamed, and an error that shows up only on closing counts
    // as a failed download.
    if (Status closed = close_new_file(state.file); !closed) return closed.error();

    const std::string actual = state.hasher.finish();
    if (actual != state.expected) {
        std::error_code ignored;
        fs::remove(paths.download, ignored);
        return make_error("hash mismatch for " + path_text(paths.fresh) + ": expected " + state.expected + ", got " +
                          actual);
    }
    // Permissions are set before the rename, so a file gets the ".new" name only when it is
    // checked and ready to run.
    if (Status made = copy_permissions(paths); !made) return made.error();
    if (Status moved = move_into_place(paths); !moved) return moved.error();
    return state.progress.done;
}

// Moves the running file aside instead of overwriting it, because Windows lets a running
// executable be renamed but not replaced.
Status swap_in_update(const UpdatePaths& paths) {
    std::error_code error;
    fs::remove(paths.old, error);  // a stale old file that cannot go makes the next step fail
    fs::rename(paths.running, paths.old, error);
    if (error) return with_context(make_error(error.message()), "moving the running executable aside");
    fs::rename(paths.fresh, paths.running, error);
    if (error) {
        std::error_code ignored;
        // Puts the old executable back under its name. The error reported is that of the failed
        // install, whether or not this works.
        fs::rename(paths.old, paths.running, ignored);
        return with_context(make_error(error.message()), "installing the downloaded executable");
    }
    return Ok{};
}

Status install_and_restart(const fs::path& fresh) {
    auto running = running_executable_path();
    if (!running) return with_context(running.error(), "locating the running executable");
    UpdatePaths paths = update_paths(*running);
    paths.fresh = fresh;
    if (Status swapped = swap_in_update(paths); !swapped) return swapped;
    return restart_as(paths.running);
}

Status run_self_update(const HttpContext& http, const EventSender& events) {
    auto running = running_executable_path();
    if (!running) return with_context(running.error(), "locating the running executable");
    const UpdatePaths paths = update_paths(*running);
    send_event(events, event::Status{"Downloading update…"});
    auto downloaded = download_update(http, events, paths);
    if (!downloaded) return downloaded.error();
    // Composed for a log the client does not keep: "client update: {n} bytes downloaded, hash
    // verified" would be shown nowhere.
    send_event(events, event::Status{"Update downloaded, restarting…"});
    return install_and_restart(paths.fresh);
}

// The old executable may still be in use just after a restart, and Windows refuses to delete it
// until its process ends. It therefore gets up to 10 tries with a pause between them, at most 9
// pauses, while the ".new" file gets a single try.
void clean_update_leftovers_beside(const fs::path& running, std::chrono::milliseconds pause) {
    const UpdatePaths paths = update_paths(running);
    std::error_code ignored;
    fs::remove(paths.fresh, ignored);
    for (int attempt = 1; attempt <= LEFTOVER_TRIES; ++attempt) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(paths.old, error))) return;  // gone, or never there
        fs::remove(paths.old, error);
        if (!error) return;
        if (attempt < LEFTOVER_TRIES) std::this_thread::sleep_for(pause);
    }
}

void clean_update_leftovers() {
    auto running = running_executable_path();
    if (running) clean_update_leftovers_beside(*running);
}

}  // namespace brenmoor
