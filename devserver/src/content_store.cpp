#include "content_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <system_error>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "lib/server_paths.hpp"
#include "precompress.hpp"

namespace brenmoor::devserver {

namespace fs = std::filesystem;

namespace {

// Unique within the process; two servers never share a store folder's temporary names either,
// since each name also carries the process id.
fs::path temporary_beside(const fs::path& target) {
    static std::atomic<unsigned long> counter{0};
    return target.parent_path() /
           (target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

// Copies `source` to `to`, hashing it on the way: an error when its bytes are not `blake3`'s.
Status copy_verified(const fs::path& source, const fs::path& to, const std::string& blake3) {
    std::ifstream in(source, std::ios::binary);
    if (!in) return make_error("cannot read " + source.string());
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return make_error("cannot create " + to.string());
    Blake3Hasher hasher;
    std::string buffer(1 << 16, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hasher.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
        out.write(buffer.data(), in.gcount());
    }
    out.close();
    if (!out || in.bad()) return make_error("cannot write " + to.string());
    if (hasher.finish() != blake3) return make_error(source.string() + " changed since the build: not published");
    return Ok{};
}

// Publishes the object `target` unless the store holds it: `write` makes it under a temporary
// name beside it, which is renamed into place (or removed on any failure). Whether it wrote.
Result<bool> publish_object(const fs::path& target, const std::function<Status(const fs::path&)>& write) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(target, ec))) return false;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return make_error("creating " + target.parent_path().string() + ": " + ec.message());
    const fs::path temporary = temporary_beside(target);
    Status done = write(temporary);
    if (done) done = context(replace_file(temporary, target), "renaming into " + target.string());
    if (!done) {
        fs::remove(temporary, ec);
        return done.error();
    }
    return true;
}

}  // namespace

std::optional<fs::path> content_object(const fs::path& store, std::string_view name) {
    std::string_view digest = name.size() > 3 ? name.substr(3) : std::string_view();
    if (digest.ends_with(kChunkIndexSuffix)) digest.remove_suffix(kChunkIndexSuffix.size());
    const bool hex = digest.size() == 64 && std::all_of(digest.begin(), digest.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    if (!hex || name.substr(0, 2) != digest.substr(0, 2) || name[2] != '/') return std::nullopt;
    const fs::path object = store / std::string(name);
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(object, ec))) return std::nullopt;
    return object;
}

Result<std::size_t> publish_build(const fs::path& store, const PlaytestBuild& build) {
    std::map<std::string, fs::path> sources;  // digest -> a file holding those bytes
    for (const auto& [role, role_build] : build.roles) {
        for (const FileEntry& file : role_build.manifest.files) {
            const auto disk = role_build.files.find(file.path);
            if (disk != role_build.files.end()) sources.emplace(file.blake3, disk->second);
        }
    }
    std::size_t written = 0;
    const auto publish = [&](const std::string& name, const std::function<Status(const fs::path&)>& write) -> Status {
        Result<bool> made = publish_object(store / name, write);
        if (!made) return context(Status(made.error()), "publishing " + name);
        written += *made ? 1 : 0;
        return Ok{};
    };
    for (const auto& object : sources) {
        const std::string name = content_object_name(object.first);
        Status s = publish(name, [&](const fs::path& to) { return copy_verified(object.second, to, object.first); });
        if (!s) return s.error();
        // A file that compression shrinks gets gzip and brotli siblings, made from the object itself.
        if (!build.compressed.contains(object.second)) continue;
        for (const auto& sibling : {std::pair{".gz", &write_gzip}, std::pair{".br", &write_brotli}}) {
            s = publish(name + sibling.first, [&](const fs::path& to) { return sibling.second(store / name, to); });
            if (!s) return s.error();
        }
    }
    for (const auto& index : build.chunk_indexes) {
        Status s = publish(content_object_name(index.first) + std::string(kChunkIndexSuffix),
                           [&](const fs::path& to) { return write_file_atomically(to, index.second); });
        if (!s) return s.error();
    }
    return written;
}

}  // namespace brenmoor::devserver
