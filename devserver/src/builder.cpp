/*
 * Turns a playtest's configured sources into the files each role receives, with sizes, digests,
 * chunk indexes and encoded manifests. build_playtest drives it in a fixed order: every source is
 * collected into a list of manifest path and disk file, the lists are layered per role with the
 * role's init text on top, the distinct disk files are hashed, and the manifests are filled from
 * those hashes. One Reporter travels through the steps and carries the progress snapshot they
 * share. The first error ends the build, and no partial result is returned. Files are referred to
 * by disk path and not held in memory, so local files and the work folder must outlive the build.
 */
#include "builder.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>

#include "lib/blake3_hash.hpp"
#include "lib/chunk_index.hpp"
#include "lib/files.hpp"
#include "lib/json.hpp"
#include "lib/manifest_paths.hpp"
#include "lib/patterns.hpp"
#include "lib/playtest_helpers.hpp"
#include "lib/strings.hpp"

namespace brenmoor::devserver {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ordered from least to most privileged. build_playtest walks it backwards so that the
// Administrator's file wins in the admin list, so a new role must go in at its rank.
constexpr std::array<std::string_view, 3> kBuiltRoles{kRoleGuest, kRoleDeveloper,
                                                      kRoleAdministrator};
constexpr auto kReportInterval = std::chrono::milliseconds(100);
// 1 MiB, used both for copying assets and for hashing; the first piece of this size is also what
// the zip check in hash_and_chunk_file sees.
constexpr std::size_t kCopyChunk = 1 << 20;

// ---- paths ----

std::string join_mount(const std::string& mount, const std::string& relative) {
    // Without the empty case an unmounted file would get a leading '/'. Mount "maps" and "a/b.txt"
    // give "maps/a/b.txt".
    return mount.empty() ? relative : mount + "/" + relative;
}

// The path of `file` below `root`, components joined with '/', as spelled on disk.
std::string relative_slash_path(const fs::path& file, const fs::path& root) {
    std::string out;
    // lexically_relative compares only the path text and never touches the disk, which suffices
    // because the walked paths all begin with `root`.
    for (const fs::path& component : file.lexically_relative(root)) {
        if (!out.empty()) out += '/';
        out += component.string();
    }
    return out;
}

// ---- progress ----

struct Reporter {
    // Held by reference, so a Reporter must not outlive the sink passed to build_playtest.
    const ProgressSink& sink;
    PlaytestProgress progress;
    Clock::time_point last_sent{};

    // Sends the current progress; unforced reports are dropped when the previous one is recent.
    void send(bool force) {
        // Calling an empty std::function would throw, so a build without a sink reports nothing.
        if (!sink) return;
        const Clock::time_point now = Clock::now();
        // Forced reports restart the interval too: after one at 0 ms, an unforced report at 60 ms
        // is dropped and one at 100 ms is sent. A dropped report loses no data, since the next one
        // carries the whole snapshot.
        if (!force && now - last_sent < kReportInterval) return;
        last_sent = now;
        sink(progress);
    }
    // `index` is unchecked and must be a position in settings.sources. build_playtest adds one
    // entry per source before collecting starts and none later, so the returned reference stays
    // valid through a whole download or extraction.
    SourceProgress& source(std::size_t index) { return progress.sources[index]; }
};

// ---- collected files ----

// One file that a source provides.
struct SourceFile {
    std::string path;  // manifest path: mount and the path inside the source
    fs::path file;     // where its bytes are
};

// What one source yields, before roles are considered. The two flags are kept beside the files so
// that role_receives can decide per role without reading the source again.
struct CollectedSource {
    bool developers_only = false;
    bool wait_for_open = false;
    std::vector<SourceFile> files;
};

// Every regular file under `root`, symbolic links not followed, sorted by path.
Result<std::vector<std::pair<std::string, fs::path>>> walk_regular_files(const fs::path& root) {
    std::error_code ec;
    // With an error code, is_directory returns false for a missing path as well, so both cases end
    // in this message.
    if (!fs::is_directory(root, ec))
        return make_error("reading " + root.string() + ": not a folder");
    std::vector<std::pair<std::string, fs::path>> found;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
    const fs::recursive_directory_iterator end;
    // The error is tested before the iterator because a failed step also leaves the iterator at
    // the end; testing `it != end` alone would pass off a half-read folder as complete. An
    // unreadable subfolder therefore fails the walk instead of being skipped.
    for (; !ec && it != end; it.increment(ec)) {
        // symlink_status describes the link itself, so a link to a regular file is not regular
        // here and is left out.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_regular_file(status)) {
            found.emplace_back(relative_slash_path(it->path(), root), it->path());
        }
    }
    if (ec) return make_error("reading " + root.string() + ": " + ec.message());
    // Directory order is unspecified. Sorting makes the result, and which bad path is reported
    // first, the same on every run.
    std::sort(found.begin(), found.end());
    return found;
}

// Manifest paths travel as JSON strings, so a name on disk that is not UTF-8 cannot be served.
// Returns the path for a message, each bad byte shown as U+FFFD, or none when it is valid.
std::optional<std::string> invalid_utf8_display(std::string_view path) {
    std::u32string chars = decode_utf8(path);
    bool bad = false;
    for (char32_t& c : chars) {
        // Undecodable bytes are expected as codes in this low surrogate range, which valid UTF-8
        // never encodes, so a genuine character cannot be mistaken for one.
        if (c >= 0xDC80 && c <= 0xDCFF) {
            c = 0xFFFD;
            bad = true;
        }
    }
    if (!bad) return std::nullopt;
    return encode_utf8(chars);
}

// Appends the found files to `out` under their mounted paths. The name checks come before the
// exclude patterns, so a bad name fails the source even when a pattern would have dropped that
// file. The patterns see the full manifest path, mount included.
Status add_files(const std::vector<std::pair<std::string, fs::path>>& found,
                 const std::string& mount, const std::string& exclude, CollectedSource& out) {
    for (const auto& [relative, file] : found) {
        std::string path = join_mount(mount, relative);
        // Tested first so that the later message can quote the path as valid text.
        if (const auto shown = invalid_utf8_display(path)) {
            return make_error("file path is not valid UTF-8: " + *shown);
        }
        if (!is_safe_manifest_path(path)) return make_error("unsafe file path: " + path);
        if (is_excluded(exclude, path)) continue;
        out.files.push_back({std::move(path), file});
    }
    return Ok{};
}

// The folder of a local source: a relative path without "..", whose real location (links
// resolved) lies inside the data folder. An administrator's text never reaches the rest of the
// server machine.
Result<fs::path> local_source_folder(const std::string& path, const fs::path& data_dir) {
    const fs::path given(path);
    // All three tests matter on Windows, where "C:x" and "\x" are not absolute, yet joining them
    // to the data folder would replace part or all of it.
    if (given.is_absolute() || given.has_root_name() || given.has_root_directory()) {
        return make_error("folder " + path + " is not inside the data folder: give a path relative to it");
    }
    for (const fs::path& part : given) {
        // Compares whole components: "a..b" passes, while "a/../b" is refused although it would
        // resolve to a folder inside.
        if (part == "..") return make_error("folder " + path + " is not inside the data folder: \"..\" is not allowed");
    }
    std::error_code ec;
    const fs::path root = fs::canonical(data_dir, ec);
    if (ec) return make_error("reading the data folder: " + ec.message());
    // The weak form accepts a folder that does not exist; walk_regular_files then reports it as
    // not a folder.
    const fs::path folder = fs::weakly_canonical(root / given, ec);
    if (ec) return make_error("reading folder " + path + ": " + ec.message());
    // Compares component by component, so with root "/data" the folder "/data2" is refused, which
    // a plain text prefix test would let through. The root must be used up entirely; the data
    // folder itself, given as ".", is accepted.
    if (std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first != root.end()) {
        return make_error("folder " + path + " is not inside the data folder");
    }
    return folder;
}

Status collect_local(const LocalSource& source, const std::string& mount, const BuildInputs& inputs,
                     Reporter& reporter, std::size_t index, CollectedSource& out) {
    // An empty path joined to the data folder would name that folder itself and serve everything
    // in it.
    if (is_blank(source.path)) return make_error("no folder given");
    auto located = local_source_folder(source.path, inputs.data_dir);
    if (!located) return located.error();
    const fs::path folder = std::move(*located);
    reporter.source(index).stage = "reading";
    reporter.send(true);
    Result<std::vector<std::pair<std::string, fs::path>>> found = walk_regular_files(folder);
    if (!found) return found.error();
    // Counts the files found, before the exclude patterns remove any.
    reporter.source(index).files_done = found->size();
    return add_files(*found, mount, inputs.settings.exclude, out);
}

// ---- GitHub release fixtures ----

Result<const AssetFixture*> find_asset(const GithubReleaseSource& source,
                                       const std::vector<ReleaseFixture>& releases) {
    // The first release with the id decides: if it lacks the asset, the search fails there. The
    // returned pointer leads into `releases`, which must stay unchanged while it is used.
    for (const ReleaseFixture& release : releases) {
        if (release.info.id != source.release_id) continue;
        for (const AssetFixture& asset : release.assets) {
            if (asset.info.id == source.asset_id) return &asset;
        }
        return make_error("release " + release.info.tag + " has no asset " +
                          std::to_string(source.asset_id));
    }
    return make_error("no release " + std::to_string(source.release_id) + " (" +
                      source.release_tag + ")");
}

// Copies the fixture into the build's own folder, reporting it as a download.
Status fetch_asset(const fs::path& from, const fs::path& to, Reporter& reporter,
                   std::size_t index) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return make_error("reading " + from.string() + ": " + std::strerror(errno));
    std::error_code ec;
    const std::uintmax_t total = fs::file_size(from, ec);
    SourceProgress& progress = reporter.source(index);
    progress.stage = "downloading";
    progress.downloaded = 0;
    // An unreadable size is reported as 0 and does not stop the copy.
    progress.total = ec ? 0 : total;
    reporter.send(true);

    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (!out) return make_error("writing " + to.string() + ": " + std::strerror(errno));
    std::vector<char> buffer(kCopyChunk);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually fails with end of file yet still delivers bytes, so the count
        // decides and not the stream state. 2.5 MiB arrive as 1, 1 and 0.5 MiB; exactly 2 MiB need
        // a third read that gets 0 and leaves the loop.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        if (!out.write(buffer.data(), got)) return make_error("writing " + to.string());
        progress.downloaded += static_cast<std::uint64_t>(got);
        reporter.send(false);
    }
    // End of file sets the fail bit as well, so only bad() tells a real read error from a normal
    // finish.
    if (in.bad()) return make_error("reading " + from.string());
    // Closing flushes the remaining buffer, so a full disk may show only here; the stream is
    // tested again afterwards.
    out.close();
    if (!out) return make_error("writing " + to.string());
    reporter.send(true);
    return Ok{};
}

// Unpacks the asset into `folder`, counting the files as they are written.
Status extract_into(const fs::path& archive, const fs::path& folder, const ExtractLimits& limits, Reporter& reporter,
                    std::size_t index) {
    SourceProgress& progress = reporter.source(index);
    progress.stage = "extracting";
    progress.files_done = 0;
    reporter.send(true);
    auto extracted = extract_archive(archive, folder, limits, [&] {
        ++progress.files_done;
        reporter.send(false);
    });
    // Sent before the result is looked at, so the final count goes out even when extraction fails.
    reporter.send(true);
    if (!extracted) return extracted.error();
    return Ok{};
}

// Copies the asset into a scratch folder of its own, then offers it either as one file or as the
// filtered contents of the unpacked archive. The files stay in the scratch folder and are served
// from there.
Status collect_release(const GithubReleaseSource& source, const std::string& mount,
                       const BuildInputs& inputs, Reporter& reporter, std::size_t index,
                       CollectedSource& out) {
    Result<const AssetFixture*> asset = find_asset(source, inputs.releases);
    if (!asset) return asset.error();
    // Numbered from 1 like source_label, so the first source uses "source-1". The index keeps two
    // sources with the same asset apart.
    const fs::path scratch = inputs.work_dir / ("source-" + std::to_string(index + 1));
    std::error_code ec;
    // Files left under this folder by an earlier run would be found by the walk below and served
    // as part of the archive.
    fs::remove_all(scratch, ec);
    // create_directories also returns false, without an error, when the folder already exists, so
    // both conditions are needed.
    if (!fs::create_directories(scratch, ec) && ec) {
        return make_error("creating " + scratch.string() + ": " + ec.message());
    }
    const fs::path download = scratch / "asset";
    if (Status fetched = fetch_asset((*asset)->file, download, reporter, index); !fetched) {
        return context(std::move(fetched), "fetching " + source.asset_name);
    }

    if (!source.extract) {
        // A '/' would turn the asset's name into folders in the manifest path; the other name
        // checks are left to add_files.
        if (source.asset_name.find('/') != std::string::npos) {
            return make_error("unsafe asset name: " + source.asset_name);
        }
        return add_files({{source.asset_name, download}}, mount, inputs.settings.exclude, out);
    }

    if (!is_extractable_asset(source.asset_name)) {
        return make_error("extraction of " + source.asset_name + " is not supported: only .zip and .7z assets unpack");
    }
    Result<std::string> root = normalize_mount_point(source.root);
    if (!root) return with_context(std::move(root.error()), "archive root");
    const fs::path extracted = scratch / "extracted";
    if (Status unpacked = extract_into(download, extracted, inputs.extract_limits, reporter, index); !unpacked) {
        return context(std::move(unpacked), "extracting " + source.asset_name);
    }
    Result<std::vector<std::pair<std::string, fs::path>>> found = walk_regular_files(extracted);
    if (!found) return found.error();

    // The trailing '/' makes the root match whole folder names: root "maps" turns "maps/a.txt"
    // into "a.txt" and ignores "maps2/a.txt". An empty root keeps every entry.
    const std::string prefix = root->empty() ? "" : *root + "/";
    std::vector<std::pair<std::string, fs::path>> kept;
    for (auto& [entry, file] : *found) {
        if (!entry.starts_with(prefix)) continue;
        std::string inside = entry.substr(prefix.size());
        // The source's filter sees the path below the archive root, without the mount, unlike the
        // exclude patterns applied in add_files. If nothing passes, the source simply provides no
        // files.
        if (!filter_accepts(source.filter, inside)) continue;
        kept.emplace_back(std::move(inside), std::move(file));
    }
    return add_files(kept, mount, inputs.settings.exclude, out);
}

std::string source_label(const SourceConfig& source, std::size_t index) {
    return "source " + std::to_string(index + 1) + " (" + source_summary(source) + ")";
}

Result<CollectedSource> collect_source(const SourceConfig& source, std::size_t index,
                                       const BuildInputs& inputs, Reporter& reporter) {
    CollectedSource out;
    out.developers_only = source_developers_only(source);
    out.wait_for_open = source_wait_for_open(source);
    // Checked before the source is read, so a bad mount point fails without a download.
    Result<std::string> mount = normalize_mount_point(source_mount(source));
    if (!mount) return with_context(std::move(mount.error()), "mount point");
    Status collected = std::visit(
        [&](const auto& s) -> Status {
            using T = std::decay_t<decltype(s)>;
            // Every alternative other than LocalSource takes the release branch, so a new source
            // type needs a branch of its own.
            if constexpr (std::is_same_v<T, LocalSource>) {
                return collect_local(s, *mount, inputs, reporter, index, out);
            } else {
                return collect_release(s, *mount, inputs, reporter, index, out);
            }
        },
        source);
    if (!collected) return collected.error();
    // Reached only on success; a failed source keeps the stage in which it stopped.
    reporter.source(index).stage = "done";
    reporter.send(true);
    return out;
}

// ---- roles ----

bool is_privileged(std::string_view role) {
    return role == kRoleDeveloper || role == kRoleAdministrator;
}

// Developers and administrators receive every source. For other roles developers_only outranks the
// state: such a source stays hidden even when the playtest is Open, while one with only
// wait_for_open appears once it is.
bool role_receives(const CollectedSource& source, std::string_view role, PlaytestState state) {
    if (is_privileged(role)) return true;
    if (source.developers_only) return false;
    return !source.wait_for_open || state == PlaytestState::Open;
}

// The role's layer of sources (later ones win a path), then its init.txt on top. A blank init
// text adds no init.txt, so an init.txt that a source ships stays as it is.
Result<std::map<std::string, fs::path>> role_files(const std::vector<CollectedSource>& sources,
                                                   std::string_view role,
                                                   const BuildInputs& inputs) {
    std::map<std::string, fs::path> files;
    for (const CollectedSource& source : sources) {
        // A source the role does not receive cannot override anything: if sources 1 and 2 both
        // have "a.cfg" and source 2 is for developers only, guests get source 1's file and
        // developers source 2's.
        if (!role_receives(source, role, inputs.state)) continue;
        for (const SourceFile& file : source.files) files[file.path] = file.file;
    }
    const std::string& init = init_for_role(inputs.settings, std::string(role));
    if (!is_blank(init)) {
        // One file per role, such as "init-guest.txt", because the roles share the work folder; in
        // the manifest each is still called "init.txt".
        const std::string name = ascii_lower("init-" + std::string(role) + ".txt");
        const fs::path target = inputs.work_dir / name;
        if (Status written = write_file_atomically(target, init); !written) {
            return with_context(std::move(written.error()), "init.txt for " + std::string(role));
        }
        // Replaces only the exact key "init.txt". A source's "Init.txt" would remain beside it and
        // fail the letter case check below.
        files["init.txt"] = target;
    }
    // Names that differ only in letter case are one file on the players' Windows machines.
    std::vector<std::string_view> names;
    // The views point into the map's keys, so `files` must not change until the check is done.
    // Checking per role means that two such names clash only when one role receives both.
    names.reserve(files.size());
    for (const auto& [path, file] : files) names.push_back(path);
    if (auto clash = first_unsafe_manifest_path(names, true)) {
        return make_error("file path differs from another only in letter case: " + *clash);
    }
    return files;
}

}  // namespace

// Blocks until every source is read and every distinct file hashed.
Result<PlaytestBuild> build_playtest(const BuildInputs& inputs, const ProgressSink& progress) {
    Reporter reporter{progress, {}, {}};
    reporter.progress.build = BuildStatus::Building;
    reporter.progress.message = "starting";
    for (std::size_t i = 0; i < inputs.settings.sources.size(); ++i) {
        reporter.progress.sources.push_back(
            {source_summary(inputs.settings.sources[i]), "waiting", 0, 0, 0});
    }
    reporter.send(true);

    std::error_code ec;
    if (!fs::create_directories(inputs.work_dir, ec) && ec) {
        return make_error("creating " + inputs.work_dir.string() + ": " + ec.message());
    }

    std::vector<CollectedSource> sources;
    for (std::size_t i = 0; i < inputs.settings.sources.size(); ++i) {
        const SourceConfig& source = inputs.settings.sources[i];
        // Not sent here; the source's next report carries it.
        reporter.progress.message = "reading source " + std::to_string(i + 1) + "/" +
                                    std::to_string(inputs.settings.sources.size());
        Result<CollectedSource> collected = collect_source(source, i, inputs, reporter);
        if (!collected) return context(std::move(collected), source_label(source, i)).error();
        sources.push_back(std::move(*collected));
    }

    PlaytestBuild build;
    const std::vector<std::string> preserve = split_patterns(inputs.settings.preserve);
    for (std::string_view role : kBuiltRoles) {
        Result<std::map<std::string, fs::path>> files = role_files(sources, role, inputs);
        if (!files) return files.error();
        RoleBuild& role_build = build.roles[std::string(role)];
        role_build.manifest.command_line =
            command_line_for_role(inputs.settings, std::string(role));
        role_build.manifest.preserve = preserve;
        // manifest.files stays empty until the hashes are known.
        role_build.files = std::move(*files);
    }

    // Each file on disk is hashed once, however many roles receive it.
    std::set<fs::path> distinct;
    // Keyed by disk path, not manifest path. Three roles sharing 100 files, each with its own
    // init.txt, need 103 hashes instead of 303.
    for (const auto& [role, role_build] : build.roles) {
        for (const auto& [path, file] : role_build.files) distinct.insert(file);
    }
    std::map<fs::path, FileEntry> hashed;
    std::size_t done = 0;
    const auto hashing_message = [&] {
        return "hashing " + std::to_string(done) + "/" + std::to_string(distinct.size()) + " files";
    };
    reporter.progress.message = hashing_message();
    reporter.send(true);
    for (const fs::path& file : distinct) {
        Result<HashedFile> read = hash_and_chunk_file(file);
        if (!read) return read.error();
        FileEntry entry;
        entry.size = read->size;
        entry.blake3 = read->blake3;
        // Files with equal contents share a digest, and emplace keeps the first index, which
        // serves them all.
        if (read->chunk_index) build.chunk_indexes.emplace(read->blake3, std::move(*read->chunk_index));
        hashed.emplace(file, std::move(entry));
        ++done;
        reporter.progress.message = hashing_message();
        // Only the last report is forced, so the final message shows the full count even if the
        // ones before it were dropped.
        reporter.send(done == distinct.size());
    }

    // The admin file list: every path of any role, the most privileged role's file first.
    std::map<std::string, FileEntry> every_path;
    // emplace never overwrites, so going from Administrator down to Guest keeps the most
    // privileged entry: where init.txt differs by role, the admin list shows the Administrator's.
    for (auto role = kBuiltRoles.rbegin(); role != kBuiltRoles.rend(); ++role) {
        RoleBuild& role_build = build.roles[std::string(*role)];
        for (const auto& [path, file] : role_build.files) {
            // A copy, because several roles or paths may share the hashed entry; the path is
            // filled in per use. The lookup cannot miss, since `distinct` was gathered from these
            // same maps.
            FileEntry entry = hashed.at(file);
            entry.path = path;
            role_build.manifest.files.push_back(entry);
            every_path.emplace(path, std::move(entry));
        }
    }
    for (auto& [path, entry] : every_path) build.all_files.push_back(std::move(entry));
    // Must come after the file lists are filled: the text is a snapshot, and later changes to a
    // manifest would not reach it.
    for (auto& [role, role_build] : build.roles) role_build.manifest_text = encode_text(role_build.manifest);
    return build;
}

namespace {

// A zip archive's index may hold at most one chunk per this many bytes: its member cuts are for
// headers among members, and a file that is mostly signatures is chunked as any other.
constexpr std::uint64_t kZipBytesPerChunk = 256;

// Reads a file from its start in pieces of kCopyChunk bytes, each handed to `piece`.
Status read_in_pieces(const fs::path& file, const std::function<void(std::string_view)>& piece) {
    // Each view points into a reused buffer and is valid only during the call. An empty file
    // succeeds without any call to `piece`.
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("reading " + file.string() + ": " + std::strerror(errno));
    std::vector<char> buffer(kCopyChunk);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0) piece(std::string_view(buffer.data(), got));
    }
    if (in.bad()) return make_error("reading " + file.string() + ": read error");
    return Ok{};
}

void chunk_piece(Chunker& chunker, std::string_view piece, std::vector<ChunkRecord>& out) {
    chunker.update(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), out);
}

// The file's chunks, read once more: for an archive whose member cuts came out too many.
Result<std::vector<ChunkRecord>> chunk_file(const fs::path& file, const ChunkParams& params) {
    Chunker chunker(params);
    std::vector<ChunkRecord> chunks;
    if (Status read = read_in_pieces(file, [&](std::string_view piece) { chunk_piece(chunker, piece, chunks); }); !read) {
        return read.error();
    }
    // Needed after the last piece to complete the chunk list.
    chunker.finish(chunks);
    return chunks;
}

}  // namespace

// Hashes and chunks in a single pass, with a second read only for a zip archive that yields too
// many chunks. The size on disk, taken beforehand, picks the chunk parameters; the size returned
// is the number of bytes actually read.
Result<HashedFile> hash_and_chunk_file(const fs::path& file) {
    std::error_code ec;
    const std::uintmax_t expected = fs::file_size(file, ec);
    if (ec) return make_error("reading " + file.string() + ": " + ec.message());
    const bool chunked = expected >= kChunkIndexFromSize;
    Blake3Hasher whole;
    ChunkIndex index;
    index.params = chunk_params_for_size(expected);
    std::optional<Chunker> chunker;
    HashedFile out;
    const Status read = read_in_pieces(file, [&](std::string_view piece) {
        whole.update(piece.data(), piece.size());
        // Created on the first piece because its parameters depend on whether the contents start
        // like a zip archive.
        if (!chunker) {
            index.params.zip_members = starts_zip_archive(piece);
            chunker.emplace(index.params);
        }
        if (chunked) chunk_piece(*chunker, piece, index.chunks);
        out.size += piece.size();
    });
    if (!read) return read.error();
    out.blake3 = whole.finish();
    // Tests both sizes, as the file may change while it is read: one that shrank below the
    // threshold gets no index, nor does one that was below it at the start. An empty file also
    // leaves here, before the chunker it never created is used.
    if (!chunked || out.size < kChunkIndexFromSize) return out;
    chunker->finish(index.chunks);
    // For a 1 MiB archive the limit is 1,048,576 / 256 = 4096 chunks; 4097 trigger the second
    // read.
    if (index.params.zip_members && index.chunks.size() > out.size / kZipBytesPerChunk) {
        // Cleared before the second read so that the parameters stored in the index match the way
        // its chunks were cut.
        index.params.zip_members = false;
        auto plain = chunk_file(file, index.params);
        if (!plain) return plain.error();
        index.chunks = std::move(*plain);
    }
    index.file_size = out.size;
    out.chunk_index = encode_chunk_index(index);
    return out;
}

// The match is exact, so "developer" in lower case or an empty string yields "Guest". The result
// is one of the keys that build_playtest fills in PlaytestBuild::roles.
std::string manifest_role(const std::string& role) {
    for (std::string_view known : kBuiltRoles) {
        if (role == known) return role;
    }
    return std::string(kRoleGuest);
}

}  // namespace brenmoor::devserver
