#include "content_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <system_error>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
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

Status copy_verified(const fs::path& source, const fs::path& target, const std::string& blake3) {
    const fs::path temporary = temporary_beside(target);
    std::ifstream in(source, std::ios::binary);
    if (!in) return make_error("cannot read " + source.string());
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return make_error("cannot create " + temporary.string());
    Blake3Hasher hasher;
    std::string buffer(1 << 16, '\0');
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hasher.update(buffer.data(), static_cast<std::size_t>(in.gcount()));
        out.write(buffer.data(), in.gcount());
    }
    out.close();
    std::error_code ec;
    if (!out || in.bad()) {
        fs::remove(temporary, ec);
        return make_error("cannot write " + temporary.string());
    }
    if (hasher.finish() != blake3) {
        fs::remove(temporary, ec);
        return make_error(source.string() + " changed since the build: not published");
    }
    Status renamed = replace_file(temporary, target);
    if (!renamed) {
        fs::remove(temporary, ec);
        return context(std::move(renamed), "renaming into " + target.string());
    }
    return Ok{};
}

// A compressed sibling, written to a temporary name and renamed into place.
Status write_sibling(const fs::path& from, const fs::path& target, Status (*write)(const fs::path&, const fs::path&)) {
    const fs::path temporary = temporary_beside(target);
    std::error_code ec;
    if (Status made = write(from, temporary); !made) {
        fs::remove(temporary, ec);
        return made;
    }
    if (Status renamed = replace_file(temporary, target); !renamed) {
        fs::remove(temporary, ec);
        return context(std::move(renamed), "renaming into " + target.string());
    }
    return Ok{};
}

Status publish_object(const fs::path& target, const std::function<Status()>& write) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(target, ec))) return Ok{};
    fs::create_directories(target.parent_path(), ec);
    if (ec) return make_error("creating " + target.parent_path().string() + ": " + ec.message());
    return write();
}

}  // namespace

std::string content_object_name(const std::string& blake3) { return blake3.substr(0, 2) + "/" + blake3; }

std::optional<fs::path> content_object(const fs::path& store, std::string_view name) {
    std::string_view digest = name.size() > 3 ? name.substr(3) : std::string_view();
    if (digest.ends_with(".ptci")) digest.remove_suffix(5);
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
    for (const auto& object : sources) {
        const std::string& blake3 = object.first;
        const fs::path target = store / content_object_name(blake3);
        const bool existed = fs::exists(target);
        Status s = publish_object(target, [&] { return copy_verified(object.second, target, blake3); });
        if (!s) return context(Result<std::size_t>(s.error()), "publishing " + blake3);
        written += existed ? 0 : 1;
    }
    // A file that compression shrinks gets gzip and brotli siblings, made from the object itself.
    for (const auto& object : sources) {
        if (!build.compressed.contains(object.second)) continue;
        const fs::path from = store / content_object_name(object.first);
        for (const auto& sibling : {std::pair{".gz", &write_gzip}, std::pair{".br", &write_brotli}}) {
            const fs::path target = store / (content_object_name(object.first) + sibling.first);
            const bool existed = fs::exists(target);
            Status s = publish_object(target, [&] { return write_sibling(from, target, sibling.second); });
            if (!s) return context(Result<std::size_t>(s.error()), "compressing " + object.first);
            written += existed ? 0 : 1;
        }
    }
    for (const auto& index : build.chunk_indexes) {
        const std::string& blake3 = index.first;
        const fs::path target = store / (content_object_name(blake3) + ".ptci");
        const bool existed = fs::exists(target);
        Status s = publish_object(target, [&] { return write_file_atomically(target, index.second); });
        if (!s) return context(Result<std::size_t>(s.error()), "publishing the chunk index of " + blake3);
        written += existed ? 0 : 1;
    }
    return written;
}

}  // namespace brenmoor::devserver
