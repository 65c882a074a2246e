// The platform-independent parts of the process starter: program names and resolution, the
// Windows command-line quoting, the output readers' hand-over and the bounded waits.
#include "process/game_process.hpp"

#include <thread>
#include <system_error>

#include "lib/files.hpp"
#include "lib/strings.hpp"
#include "process/output_readers.hpp"

namespace brenmoor {
namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

// Whether `path` (which exists) is inside `folder` once links and ".." are resolved.
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path real = fs::canonical(path, ec);
    if (ec) return false;
    const fs::path real_folder = fs::canonical(folder, ec);
    if (ec) return false;
    const fs::path relative = real.lexically_relative(real_folder);
    return !relative.empty() && !relative.is_absolute() && *relative.begin() != "..";
}

}  // namespace

std::string program_name(std::string_view word) {
    std::size_t start = word.size();
    while (start > 0 && !is_separator(word[start - 1])) --start;
    if (start == word.size()) return std::string(word);
    return std::string(word.substr(start));
}

Result<std::optional<std::filesystem::path>> resolve_program(std::string_view word,
                                                            const std::filesystem::path& playtest_dir) {
    namespace fs = std::filesystem;
    const fs::path candidate = playtest_dir / path_from_utf8(word);
    std::error_code ec;
    const bool found = fs::exists(candidate, ec) && !fs::is_directory(candidate, ec);
    // An absolute word, "..", or a link leading out would start (and make executable) a file
    // the playtest does not hold.
    if (found && resolves_inside(candidate, playtest_dir)) {
        fs::path full = fs::absolute(candidate, ec).lexically_normal();
        return std::optional<fs::path>(ec ? candidate : full);
    }
    if (found || word.find_first_of("/\\") != std::string_view::npos) {
        return make_error("program not found in the playtest folder: " + path_text(candidate));
    }
    return std::optional<fs::path>();
}

void deliver_output(const OutputReaders& readers, std::string_view bytes) {
    if (readers.sink) readers.sink(lossy_utf8(bytes));
}

void mark_reader_done(OutputReaders& readers) {
    {
        std::lock_guard lock(readers.mutex);
        --readers.reading;
    }
    readers.ended.notify_all();
}

bool wait_readers_done(OutputReaders& readers, std::chrono::milliseconds timeout) {
    std::unique_lock lock(readers.mutex);
    return readers.ended.wait_for(lock, timeout, [&] { return readers.reading <= 0; });
}

void join_readers(OutputReaders& readers) {
    if (readers.out.joinable()) readers.out.join();
    if (readers.err.joinable()) readers.err.join();
}

bool wait_for_game_end(GameProcess& game, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (game_is_running(game)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace brenmoor
