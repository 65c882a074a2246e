/*
 * Replaces the running executable with the client the server offers: download, signature check
 * when there is a key, swap, restart; a later start clears what is left. The paths from
 * update_paths tie these steps together: the download ends at `fresh`, the swap renames `running`
 * to `old` and `fresh` to `running`, and the clean-up deletes `fresh` and `old`. The digest named
 * in the response head travels with the download's size to the signature check, so the statement
 * is judged against the bytes that were verified. A step that fails ends the update, and the
 * running executable is not touched before the swap.
 */
#include "worker/self_update.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "build_info.hpp"
#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "lib/text.hpp"
#include "os/system.hpp"
#include "sync/local_files.hpp"
#include "sync/verified_download.hpp"

namespace brenmoor {

namespace fs = std::filesystem;

namespace {

// The clients are well under 64 MiB stripped: a longer body is not a client.
constexpr std::uint64_t kMaxClientSize = 512 * kMiB;
// Ten tries have nine pauses between them, so with the default pause of 200 ms the clean-up gives
// up after about 1.8 seconds.
constexpr int kLeftoverTries = 10;

// Takes an unsigned char because bytes from 0x80 up may be negative as plain char. Line breaks,
// DEL (127) and non-ASCII bytes are refused.
bool header_byte_allowed(unsigned char c) { return c == '\t' || (c >= 32 && c <= 126); }

// The running executable's permission bits (on POSIX systems, with the execute bits), given to the
// new one through the descriptor it is written with; none on Windows.
std::optional<std::uint32_t> running_permissions([[maybe_unused]] const UpdatePaths& paths) {
#ifdef _WIN32
    return std::nullopt;
#else
    // An unreadable status falls back to 0755, so the new file can still be started. The mask
    // keeps the set-id and sticky bits as well as the nine permission bits.
    std::error_code error;
    const fs::perms perms = fs::status(paths.running, error).permissions();
    if (error) return 0755u;
    return static_cast<std::uint32_t>(perms & fs::perms::mask);
#endif
}

// Opens the folder beside the executable for the download, once the head has named the digest.
Result<DownloadTarget> open_update_target(const StreamHead& head, const UpdatePaths& paths, UpdateProgress& progress) {
    // Comes before the folder is made, so a response without a checksum leaves nothing on disk.
    auto expected = expected_hash(head.header("x-blake3"));
    if (!expected) return expected.error();
    // Writes to the caller's counter, which the byte callback then advances; the declared length
    // is known only here, from the head.
    progress = start_progress(head.content_length);
    std::error_code error;
    fs::create_directories(paths.fresh.parent_path(), error);
    if (error) return with_context(make_error(error.message()), "creating " + path_text(paths.fresh.parent_path()));
    auto folder = open_folder(paths.fresh.parent_path());
    if (!folder) return folder.error();
    // A leftover new file, or a link planted in its place, is removed, never written through.
    const fs::path name = paths.fresh.filename();
    if (is_link_in(*folder, name)) {
        if (Status removed = remove_in(*folder, name); !removed) {
            return with_context(removed.error(), "removing " + path_text(paths.fresh));
        }
    }
    return DownloadTarget{std::move(*folder), name, paths.fresh, std::move(*expected), kMaxClientSize,
                          running_permissions(paths)};
}

// The signed statement beside the download: none when the server has none (404). No more than
// a statement's longest is read.
Result<std::optional<std::string>> fetch_signature(const HttpContext& http) {
    const HttpRequest request = build_request(http, HttpMethod::Get, api::kClientSignature);
    std::string body;
    bool too_long = false;
    StreamSink sink;
    sink.on_head = [](const StreamHead&) -> Status { return Ok{}; };
    sink.on_chunk = [&](std::string_view chunk) -> Status {
        // Subtracting what is already held avoids a sum that could wrap, and the difference cannot
        // go below zero because `body` never grows past the limit. With 10 bytes of room left, a
        // chunk of 10 is taken and one of 11 refused.
        too_long = chunk.size() > kMaxSignedStatementSize - body.size();
        if (too_long) return make_error("longer than any statement");
        body.append(chunk);
        return Ok{};
    };
    auto fetched = send_streaming(http, request, sink);
    // Tested before the fetch's own error: the sink's refusal also makes the fetch fail, and would
    // otherwise be reported as a transfer problem.
    if (too_long) return make_error(std::string(kBadSignatureText));  // no statement is this long
    // Only a 404 means that there is no statement, and check_update_statement then decides what
    // that means. Any other failure, such as a 500, stays an error.
    if (!fetched && fetched.error().http && fetched.error().http->code == 404) return std::optional<std::string>();
    if (!fetched) return with_context(fetched.error(), "fetching the update's signature");
    return std::optional<std::string>(std::move(body));
}

}  // namespace

UpdatePaths update_paths(const fs::path& running) {
    // Only the last extension is split off: "app.v2.exe" gives "app.v2.new.exe", and "brenmoor"
    // gives "brenmoor.new". `running` keeps the path exactly as given, while the other names are
    // built from its lossy UTF-8 text.
    const fs::path name = path_from_utf8(lossy_utf8(path_text(running.filename())));
    std::string stem = path_text(name.stem());
    // A path without a file name, such as one ending in a slash, would otherwise give the bare
    // names ".new" and ".old".
    if (stem.empty()) stem = "brenmoor";
    const std::string extension = path_text(name.extension());
    const fs::path folder = running.parent_path();
    UpdatePaths paths;
    paths.running = running;
    paths.fresh = folder / path_from_utf8(stem + ".new" + extension);
    paths.download = folder / partial_download_name(path_from_utf8(stem + ".new" + extension));
    paths.old = folder / path_from_utf8(stem + ".old" + extension);
    return paths;
}

// Checks only which bytes the text holds. An empty or upper-case value passes here and is left to
// the comparison made by the download.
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
    // A declared length of zero counts as unknown, so no status line shows a total of zero.
    if (declared_length && *declared_length > 0) progress.total = declared_length;
    return progress;
}

std::optional<std::string> advance_progress(UpdateProgress& progress, std::uint64_t chunk_size) {
    progress.done += chunk_size;
    const std::uint64_t mib = progress.done / kMiB;
    // An empty `reported_mib` equals no number, so the first chunk is reported even at 0 whole
    // MiB. After that, chunks stay silent until the count moves; one chunk that crosses several
    // MiB gives a single line.
    if (progress.reported_mib == mib) return std::nullopt;
    progress.reported_mib = mib;
    std::string line = "Downloading update — " + size_text(progress.done);
    if (progress.total) line += " / " + size_text(*progress.total);
    return line;
}

Result<DownloadedUpdate> download_update_verified(const HttpContext& http, const UpdateStatusSink& status,
                                                  const UpdatePaths& paths) {
    UpdateProgress progress;
    std::string digest;
    const TargetOpener open_target = [&](const StreamHead& head) {
        auto target = open_update_target(head, paths, progress);
        // Copied before the target is handed over, because the digest is still needed once the
        // download has ended.
        if (target) digest = target->expected_blake3;
        return target;
    };
    const auto on_bytes = [&](std::size_t bytes) {
        if (auto line = advance_progress(progress, bytes)) status(std::move(*line));
    };
    const HttpRequest request = build_request(http, HttpMethod::Get, api::kClientDownload);
    auto size = download_verified(http, request, open_target, on_bytes);
    if (!size) return size.error();
    return DownloadedUpdate{*size, std::move(digest)};
}

Result<std::uint64_t> download_update(const HttpContext& http, const UpdateStatusSink& status, const UpdatePaths& paths) {
    auto downloaded = download_update_verified(http, status, paths);
    if (!downloaded) return downloaded.error();
    return downloaded->size;
}

Status check_signed_download(const HttpContext& http, const std::optional<UpdateKey>& key, const UpdatePaths& paths,
                             const DownloadedUpdate& download) {
    if (!key) return Ok{};
    // The lambda brings a failed fetch and a refused statement to the same place, so both reach
    // the removal below. Returning straight from the function would leave the unapproved file on
    // disk.
    Status checked = [&]() -> Status {
        auto statement = fetch_signature(http);
        if (!statement) return statement.error();
        return check_update_statement(*key, *statement, download, CLIENT_VERSION);
    }();
    if (!checked) {
        // The removal's own error is dropped, so the caller learns why the check failed.
        std::error_code ignored;
        fs::remove(paths.fresh, ignored);
    }
    return checked;
}

Result<std::uint64_t> download_signed_update(const HttpContext& http, const UpdateStatusSink& status,
                                             const UpdatePaths& paths, const std::optional<UpdateKey>& key) {
    auto downloaded = download_update_verified(http, status, paths);
    if (!downloaded) return downloaded.error();
    if (Status signed_ok = check_signed_download(http, key, paths, *downloaded); !signed_ok) return signed_ok.error();
    return downloaded->size;
}

Status swap_in_update(const UpdatePaths& paths) {
    std::error_code error;
    fs::remove(paths.old, error);  // a stale old file that cannot go makes the next step fail
    // A successful rename clears `error`, so a failure left by the removal above is not taken for
    // one of this step. The running file is moved aside first because Windows lets a running
    // executable be renamed but not overwritten.
    fs::rename(paths.running, paths.old, error);
    if (error) return with_context(make_error(error.message()), "moving the running executable aside");
    fs::rename(paths.fresh, paths.running, error);
    if (error) {
        // A separate error code keeps the reason for the failed install in `error`, whatever the
        // move back gives.
        std::error_code ignored;
        fs::rename(paths.old, paths.running, ignored);
        return with_context(make_error(error.message()), "installing the downloaded executable");
    }
    return Ok{};
}

Status install_and_restart(const fs::path& fresh) {
    auto running = running_executable_path();
    if (!running) return with_context(running.error(), "locating the running executable");
    UpdatePaths paths = update_paths(*running);
    // Only the new file's place comes from the caller. On POSIX systems it must be on the same
    // file system as the running executable, since a rename does not copy.
    paths.fresh = fresh;
    if (Status swapped = swap_in_update(paths); !swapped) return swapped;
    // After the swap this path names the new program, while the current process still runs from
    // the file now called `old`.
    return restart_as(paths.running);
}

Status run_self_update(const HttpContext& http, const UpdateStatusSink& status, const std::optional<UpdateKey>& key) {
    auto running = running_executable_path();
    if (!running) return with_context(running.error(), "locating the running executable");
    const UpdatePaths paths = update_paths(*running);
    status("Downloading update…");
    auto downloaded = download_signed_update(http, status, paths, key);
    if (!downloaded) return downloaded.error();
    // Composed for a log the client does not keep: "client update: {n} bytes downloaded, hash
    // verified" would be shown nowhere.
    status("Update downloaded, restarting…");
    return install_and_restart(paths.fresh);
}

void clean_update_leftovers_beside(const fs::path& running, std::chrono::milliseconds pause) {
    const UpdatePaths paths = update_paths(running);
    std::error_code ignored;
    // Tried once, unlike the old executable, which an ending process may still hold.
    fs::remove(paths.fresh, ignored);
    for (int attempt = 1; attempt <= kLeftoverTries; ++attempt) {
        std::error_code error;
        // symlink_status looks at the name itself, so a dangling link counts as present and is
        // removed too.
        if (!fs::exists(fs::symlink_status(paths.old, error))) return;  // gone, or never there
        fs::remove(paths.old, error);
        if (!error) return;
        if (attempt < kLeftoverTries) std::this_thread::sleep_for(pause);
    }
}

void clean_update_leftovers() {
    auto running = running_executable_path();
    // Without a known path there is nowhere to look, and the start simply goes on.
    if (running) clean_update_leftovers_beside(*running);
}

}  // namespace brenmoor
