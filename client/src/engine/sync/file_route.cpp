/*
 * Checks the content base a server names and builds the GETs for a file or its chunk index, from
 * that host by digest or else from the server. A ContentHost keeps the first failure for all
 * download threads, and its text ends up in the fallback line.
 */
#include "sync/file_route.hpp"

#include <algorithm>

#include "lib/server_paths.hpp"
#include "net/api_paths.hpp"

namespace brenmoor {

namespace {

HttpRequest content_request(const FileRoute& route, std::string name) {
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = route.content_base + std::move(name);
    return request;
}

}  // namespace

std::optional<std::string> content_base_from(const std::optional<std::string>& header) {
    if (!header || header->size() > 2000) return std::nullopt;
    const std::string& base = *header;
    if (!base.starts_with("https://") && !base.starts_with("http://")) return std::nullopt;
    if (!base.ends_with("/")) return std::nullopt;
    // Only bytes 0x21 to 0x7E pass, so a line break or a non-ASCII byte refuses the whole base.
    // The cast keeps bytes from 0x80 up from comparing as negative numbers.
    const bool plain = std::all_of(base.begin(), base.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && c != '?' && c != '#';
    });
    if (!plain) return std::nullopt;
    return base;
}

HttpRequest file_request(const HttpContext& http, const FileRoute& route, const FileEntry& file) {
    if (route.content_host()) return content_request(route, server_paths::content_object_name(file.blake3));
    return build_request(http, HttpMethod::Get, api::playtest_file(route.slug, file.path));
}

HttpRequest chunk_index_request(const HttpContext& http, const FileRoute& route, const FileEntry& file) {
    if (route.content_host()) return content_request(route, server_paths::content_object_name(file.blake3) + std::string(server_paths::kChunkIndexSuffix));
    return build_request(http, HttpMethod::Get, api::chunk_index(route.slug, file.blake3));
}

void ContentHost::fail(const std::string& error) {
    std::lock_guard lock(mutex_);
    // exchange() returns the old value, so only the first failure stores its text. Both happen
    // under the lock: a thread that sees `failed` and then calls first_error() gets the text, not
    // an empty string.
    if (!failed.exchange(true)) first_error_ = error;
}

std::string ContentHost::first_error() const {
    std::lock_guard lock(mutex_);
    return first_error_;
}

std::string content_fallback_text(std::size_t files, std::string_view first_error) {
    return std::to_string(files) + " files fetched from the server: the content host failed (" +
           std::string(first_error) + ")";
}

}  // namespace brenmoor
