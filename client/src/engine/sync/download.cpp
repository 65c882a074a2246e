#include "sync/download.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/blake3_hash.hpp"
#include "lib/files.hpp"
#include "sync/local_files.hpp"
#include "sync/sync_plan.hpp"
#include "sync/transfer_rate.hpp"
#include "sync/verified_download.hpp"

namespace brenmoor {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// Everything the threads of one phase share. Each lock guards one item, and no thread holds two.
struct SharedPhase {
    explicit SharedPhase(const DownloadPhase& p) : phase(p) {}

    const DownloadPhase& phase;
    std::size_t threads = 1;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;

    std::mutex queue_mutex;
    std::deque<std::size_t> queue;

    std::mutex error_mutex;
    std::optional<Error> first_error;
    std::atomic<bool> failed{false};  // mirrors first_error for the cheap check between files

    std::mutex entries_mutex;
    std::vector<std::pair<std::string, CacheEntry>> new_entries;

    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> bytes_downloaded{0};  // partials taken up included, for the progress line
    std::atomic<std::uint64_t> bytes_taken_up{0};    // of those, the ones already on disk: not in the rate

    std::mutex progress_mutex;
    Clock::time_point last_progress = Clock::now() - kProgressInterval;
    TransferRate rate;  // under progress_mutex
};

std::optional<std::size_t> take_next(SharedPhase& shared) {
    std::lock_guard lock(shared.queue_mutex);
    if (shared.queue.empty()) return std::nullopt;
    const std::size_t next = shared.queue.front();
    shared.queue.pop_front();
    return next;
}

// Sends the progress line when `always` or when the last one is at least 250 ms old; the test
// and the new time are taken under the lock, so only one thread sends a due line.
void send_progress(SharedPhase& shared, bool always) {
    Progress progress;
    std::optional<double> rate;
    {
        std::lock_guard lock(shared.progress_mutex);
        const auto now = Clock::now();
        if (!always && now - shared.last_progress < kProgressInterval) return;
        shared.last_progress = now;
        // Counted under the lock: each line's counts are at least those of the line before.
        const std::uint64_t downloaded = shared.bytes_downloaded.load();
        const std::uint64_t transferred = downloaded - std::min(downloaded, shared.bytes_taken_up.load());
        shared.rate.add(now, transferred);
        rate = shared.rate.bytes_per_second();
        progress = {shared.files_done.load(), shared.total_files, downloaded, shared.total_bytes, shared.threads};
    }
    std::optional<std::string> speed;
    if (rate) speed = speed_text(*rate, progress.total_bytes - std::min(progress.total_bytes, progress.downloaded));
    report_progress(shared.phase.report, progress, std::move(speed));
}

void send_file_state(const SharedPhase& shared, const FileEntry& file, FileSyncState state) {
    report_file_state(shared.phase.report, file, state);
}

void record_failure(SharedPhase& shared, Error error) {
    std::lock_guard lock(shared.error_mutex);
    if (!shared.first_error) shared.first_error = std::move(error);
    shared.failed = true;
}

// How the fallback line names a content host's failure: a status without the page that came
// with it (a host's error page is not worth showing), anything else as it is.
std::string content_host_error(const Error& error) {
    if (error.http) return status_line(error.http->code);
    return error.text();
}

// From a present duplicate when there is one, else from the content host or the server.
Status copy_or_download(const DownloadPhase& phase, std::size_t position, const ByteSink& on_bytes) {
    const FileEntry& file = (*phase.files)[position];
    const fs::path& local = (*phase.local_paths)[position];
    if (phase.duplicates != nullptr) {
        if (const auto source = phase.duplicates->find(position); source != phase.duplicates->end()) {
            const auto copied = copy_local_file(source->second.root, source->second.relative, phase.playtest_dir, file,
                                                local, on_bytes, phase.stop);
            if (!copied) return copied.error();
            if (*copied == DeltaResult::Done) return Ok{};
        }
    }
    std::span<const fs::path> lenders;
    if (phase.lenders != nullptr) lenders = *phase.lenders;
    ContentHost* host = phase.content;
    if (host != nullptr && !host->failed.load()) {
        // What the failed attempt told is taken back: the server's attempt counts afresh.
        std::int64_t told = 0;
        const ByteSink counted = [&](std::int64_t bytes, bool transferred) {
            told += bytes;
            if (on_bytes) on_bytes(bytes, transferred);
        };
        const Status done = download_playtest_file(phase.http, FileRoute{phase.slug, host->base}, file,
                                                   phase.playtest_dir, local, counted, phase.stop, lenders);
        if (done || phase.stop.stop_requested()) return done;
        if (on_bytes && told != 0) on_bytes(-told, true);
        host->fail(content_host_error(done.error()));
    }
    if (host != nullptr) ++host->from_server;
    return download_playtest_file(phase.http, FileRoute{phase.slug, {}}, file, phase.playtest_dir, local, on_bytes,
                                  phase.stop, lenders);
}

// One file of the phase, with its state and progress told and its cache entry kept: from a
// duplicate, the content host or the server (copy_or_download), or, with `leader`, copied from
// that file of the playtest first.
Status fetch_one(SharedPhase& shared, std::size_t position, std::optional<std::size_t> leader = std::nullopt) {
    const DownloadPhase& phase = shared.phase;
    const FileEntry& file = (*phase.files)[position];
    send_file_state(shared, file, FileSyncState::Downloading);
    send_progress(shared, true);
    std::int64_t mine = 0;
    std::int64_t mine_taken_up = 0;
    const ByteSink on_bytes = [&](std::int64_t bytes, bool transferred) {
        mine += bytes;
        shared.bytes_downloaded += static_cast<std::uint64_t>(bytes);  // a negative one wraps back
        if (!transferred) {
            mine_taken_up += bytes;
            shared.bytes_taken_up += static_cast<std::uint64_t>(bytes);
        }
        send_progress(shared, false);
    };
    Status done = Ok{};
    Result<DeltaResult> copied = DeltaResult::Unavailable;
    if (leader) {
        copied = copy_local_file(phase.playtest_dir, (*phase.files)[*leader].path, phase.playtest_dir, file,
                                 (*phase.local_paths)[position], on_bytes, phase.stop);
    }
    if (!copied) {
        done = copied.error();
    } else if (*copied != DeltaResult::Done) {
        done = copy_or_download(phase, position, on_bytes);
    }
    if (!done) {
        shared.bytes_downloaded -= static_cast<std::uint64_t>(mine);
        shared.bytes_taken_up -= static_cast<std::uint64_t>(mine_taken_up);
        send_file_state(shared, file, FileSyncState::NotPresent);
        return with_context(done.error(), "downloading " + file.path);
    }
    if (const LocalLook look = look_at((*phase.local_paths)[position]); look.regular) {
        std::lock_guard lock(shared.entries_mutex);
        shared.new_entries.emplace_back(file.path, CacheEntry{look.size, look.mtime, file.blake3});
    }
    ++shared.files_done;
    send_file_state(shared, file, FileSyncState::Present);
    send_progress(shared, true);
    return Ok{};
}

// The duplicates of a file fetched, copied from it (each verified) on the same thread.
Status fetch_followers(SharedPhase& shared, std::size_t leader) {
    const Followers* followers = shared.phase.followers;
    if (followers == nullptr) return Ok{};
    const auto found = followers->find(leader);
    if (found == followers->end()) return Ok{};
    for (const std::size_t follower : found->second) {
        if (shared.phase.stop.stop_requested()) return Ok{};
        if (Status done = fetch_one(shared, follower, leader); !done) return done;
    }
    return Ok{};
}

void download_thread(SharedPhase& shared) {
    const DownloadPhase& phase = shared.phase;
    while (!shared.failed.load() && !phase.stop.stop_requested()) {
        const auto position = take_next(shared);
        if (!position) return;
        Status done = fetch_one(shared, *position);
        if (done) done = fetch_followers(shared, *position);
        if (!done) {
            record_failure(shared, std::move(done.error()));
            return;
        }
    }
}

// A partial download of the file to take up: "{local}.ptdl", opened once (a regular file with a
// single link, never through a link), shorter than the file, its bytes hashed from that
// descriptor. None when there is nothing to take up; anything else at that name is removed.
std::optional<ResumePoint> resume_point(const fs::path& playtest_dir, const FileEntry& file, std::stop_token stop) {
    auto folder = open_parent_inside(playtest_dir, file.path, false);
    if (!folder) return std::nullopt;
    std::optional<OpenPartial> partial = open_partial(*folder, partial_download_name(last_component(file.path)));
    if (!partial || partial->size == 0 || partial->size >= file.size) return std::nullopt;
    ResumePoint resume;
    resume.partial = std::move(partial->file);
    if (!hash_open_prefix(resume.partial, partial->size, resume.hasher, std::move(stop))) return std::nullopt;
    resume.offset = partial->size;
    resume.prefix_digest = resume.hasher.finish();
    return resume;
}

// The folder of the first lender that holds a regular file at the file's path.
std::optional<OpenFolder> lender_folder(std::span<const fs::path> lenders, const FileEntry& file) {
    for (const fs::path& lender : lenders) {
        auto folder = open_parent_inside(lender, file.path, false);
        if (folder && open_to_read(*folder, last_component(file.path))) return std::move(*folder);
    }
    return std::nullopt;
}

// A delta against the old version in place, unless a link stands there (the whole download
// then refuses it); when there is none, against a lender's file at the same path.
Result<DeltaResult> try_delta(const HttpContext& http, const FileRoute& route, const FileEntry& file,
                              const fs::path& playtest_dir, const fs::path& local, std::optional<ResumePoint>& resume,
                              const ByteSink& on_bytes, std::stop_token stop, std::span<const fs::path> lenders) {
    const fs::path name = last_component(file.path);
    auto folder = open_parent_inside(playtest_dir, file.path, !lenders.empty());
    if (!folder) return DeltaResult::Unavailable;
    if (is_link_in(*folder, name)) return DeltaResult::Unavailable;
    DeltaTarget target{&*folder, name, local};
    std::optional<OpenFolder> lender;
    if (!open_to_read(*folder, name)) {
        lender = lender_folder(lenders, file);
        if (!lender) return DeltaResult::Unavailable;
        target.old_folder = &*lender;
    }
    return download_delta(http, route, file, target, resume, on_bytes, std::move(stop));
}

}  // namespace

Status download_playtest_file(const HttpContext& http, const FileRoute& route, const FileEntry& file,
                              const fs::path& playtest_dir, const fs::path& local,
                              const ByteSink& on_bytes, std::stop_token stop, std::span<const fs::path> lenders) {
    std::optional<ResumePoint> resume = resume_point(playtest_dir, file, stop);
    const TargetOpener open_target = [&](const StreamHead& head) -> Result<DownloadTarget> {
        if (route.content_host() && resume && head.status != 206) {
            return make_error("the content host answered a range request with " + status_line(head.status));
        }
        auto folder = open_parent_inside(playtest_dir, file.path, true);
        if (!folder) return folder.error();
        fs::path name = last_component(file.path);
        if (is_link_in(*folder, name)) return link_in_the_way(local);
        return DownloadTarget{std::move(*folder), std::move(name), local, file.blake3, file.size};
    };
    if (file.size >= kChunkIndexFromSize) {
        const auto delta = try_delta(http, route, file, playtest_dir, local, resume, on_bytes, stop, lenders);
        if (!delta) return delta.error();
        if (*delta == DeltaResult::Done) return Ok{};
    }
    for (;;) {
        HttpRequest request = file_request(http, route, file);
        if (resume) request.headers.push_back({"Range", "bytes=" + std::to_string(resume->offset) + "-"});
        // A whole file may come compressed, decoded as it arrives and verified on its own bytes; a
        // download cut short goes on as a range of those bytes.
        request.accept_compressed = !resume;
        std::int64_t attempt = 0;
        std::int64_t taken_up = 0;
        const auto counted = [&](std::size_t bytes) {
            attempt += static_cast<std::int64_t>(bytes);
            if (on_bytes) on_bytes(static_cast<std::int64_t>(bytes), true);
        };
        if (resume) {
            resume->on_taken_up = [&](std::uint64_t bytes) {
                taken_up += static_cast<std::int64_t>(bytes);
                if (on_bytes) on_bytes(static_cast<std::int64_t>(bytes), false);
            };
        }
        const auto done = download_verified(http, request, open_target, counted, resume ? &*resume : nullptr, stop);
        if (done) return Ok{};
        if (!resume || !resume->rejected) return done.error();
        // The partial was not the start of this file: once more, whole.
        if (on_bytes && attempt != 0) on_bytes(-attempt, true);
        if (on_bytes && taken_up != 0) on_bytes(-taken_up, false);
        resume.reset();
    }
}

std::optional<std::string> content_fallback_line(const ContentHost* host) {
    if (host == nullptr || !host->failed.load()) return std::nullopt;
    return content_fallback_text(host->from_server.load(), host->first_error());
}

DownloadOutcome run_download_phase(const DownloadPhase& phase) {
    SharedPhase shared(phase);
    shared.queue.assign(phase.queue.begin(), phase.queue.end());
    shared.total_files = phase.queue.size();
    shared.total_bytes = total_size(*phase.files, phase.queue);
    if (phase.followers != nullptr) {
        for (const auto& [leader, copies] : *phase.followers) {
            shared.total_files += copies.size();
            shared.total_bytes += total_size(*phase.files, copies);
        }
    }
    shared.threads = download_thread_count(phase.queue.size());
    if (phase.queue.empty()) return {};

    {
        std::vector<std::jthread> threads;
        threads.reserve(shared.threads);
        for (std::size_t i = 0; i < shared.threads; ++i) threads.emplace_back([&shared] { download_thread(shared); });
        // Leaving this scope joins every thread.
    }
    return {std::move(shared.new_entries), std::move(shared.first_error), shared.bytes_taken_up.load()};
}

}  // namespace brenmoor
