// The client download: the executable for the platform the path names, with its BLAKE3 in
// the x-blake3 header, and the team's signature of it when one lies beside it.
#include <filesystem>
#include <string>
#include <system_error>

#include "lib/blake3_hash.hpp"
#include "lib/server_paths.hpp"
#include "replies.hpp"
#include "server.hpp"

namespace brenmoor::devserver {

namespace {

// Falls back to client_download when no Windows file is set, so both paths then serve the same
// file. Returns a reference because current_download_hash keeps its cached digest in the record.
DownloadHash& download_for(Server& server, bool windows_path) {
    const bool windows = windows_path && !server.windows_client_download.file.empty();
    return windows ? server.windows_client_download : server.client_download;
}

}  // namespace

Reply client_download(Server& server, const HttpRequest& request, const std::string& path) {
    if (request.method != "GET") return text(405, "method not allowed");
    DownloadHash& download = download_for(server, path == server_paths::kWindowsClientDownload);
    if (download.file.empty()) return text(404, "no client download on this server");
    auto blake3 = current_download_hash(download);
    if (!blake3) {
        log_line("client download: " + blake3.error().text());
        return text(500, "the client download cannot be read");
    }
    FileReply reply;
    reply.file = download.file;
    reply.fault_key = path;
    reply.headers.emplace_back("x-blake3", std::move(*blake3));
    return reply;
}

Reply client_signature(Server& server, const HttpRequest& request, const std::string& path) {
    if (request.method != "GET") return text(405, "method not allowed");
    const DownloadHash& download = download_for(server, path == server_paths::kWindowsClientSignature);
    std::filesystem::path signature = download.file;
    // Appends to the file name itself: a download "client" gives "client.sig" beside it. With no
    // download set this leaves a bare ".sig", hence the check for an empty name below.
    signature += ".sig";
    std::error_code error;
    if (download.file.empty() || !std::filesystem::is_regular_file(signature, error)) {
        return text(404, "this server does not sign its client downloads");
    }
    FileReply reply;
    reply.file = std::move(signature);
    reply.fault_key = path;
    return reply;
}

// Returns the cached digest while size and modification time match those it was taken with, and
// hashes the file again otherwise. The lock is held while hashing, so simultaneous requests wait
// for one hash instead of each reading the file.
Result<std::string> current_download_hash(DownloadHash& download) {
    std::lock_guard lock(download.mutex);
    std::error_code error;
    const std::uint64_t size = std::filesystem::file_size(download.file, error);
    // Skipped after a failed file_size, since a successful call here would clear the error.
    const auto mtime = error ? std::filesystem::file_time_type{} : std::filesystem::last_write_time(download.file, error);
    if (error) return make_error("reading " + download.file.string() + ": " + error.message());
    if (download.blake3.empty() || size != download.size || mtime != download.mtime) {
        auto hash = hash_file(download.file);
        if (!hash) return hash.error();
        download.blake3 = std::move(*hash);
        // These were read before hashing, so a file that changes meanwhile no longer matches and
        // is hashed again on the next request.
        download.size = size;
        download.mtime = mtime;
        log_line("client download " + download.file.string() + " blake3 " + download.blake3);
    }
    return download.blake3;
}

}  // namespace brenmoor::devserver
