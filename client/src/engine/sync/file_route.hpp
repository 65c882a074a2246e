// Where a playtest file's bytes and chunk index are asked for: the server's own routes, with the
// session, or a content host that the server names (an optional extension: the manifest reply's
// "X-Content-Base" header), by the file's digest and without the session. A content host is
// untrusted like the server: every body is verified by its BLAKE3 as ever.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/records.hpp"
#include "net/http.hpp"

namespace brenmoor {

struct FileRoute {
    std::string slug;
    std::string content_base;  // empty: the server's routes

    bool content_host() const { return !content_base.empty(); }
};

// The header's value when it is a base a file may be fetched from: an http:// or https:// URL
// ending in "/", at most 2,000 bytes, with no space, control character or query. Anything else
// is ignored (the sync then takes every file from the server).
std::optional<std::string> content_base_from(const std::optional<std::string>& header);

// GET of the whole file: through the server, "{slug}/files/{path}" with the session; from a
// content host, "{base}{b3[0..2]}/{b3}" with no Authorization, no cookie and no client version.
HttpRequest file_request(const HttpContext& http, const FileRoute& route, const FileEntry& file);
// GET of the file's chunk index: ".../chunks/{b3}", or "{base}{b3[0..2]}/{b3}.ptci".
HttpRequest chunk_index_request(const HttpContext& http, const FileRoute& route, const FileEntry& file);

// One sync's content host, shared by its download threads. The first file the host fails (a
// connection, a 4xx or 5xx status, a wrong length, a digest that differs, a range answered
// otherwise) marks it failed: that file and every later one of the sync come from the server,
// each once. Nothing is retried in a loop.
struct ContentHost {
    std::string base;
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> from_server{0};  // files fetched from the server after the failure

    // Marks the host failed; keeps the first error's text.
    void fail(const std::string& error);
    std::string first_error() const;

private:
    mutable std::mutex mutex_;
    std::string first_error_;
};

// "{n} files fetched from the server: the content host failed ({first error})".
std::string content_fallback_text(std::size_t files, std::string_view first_error);

}  // namespace brenmoor
