/*
 * Builds both paths by joining names, without checking or creating them on disk; only the lookup
 * of the working directory can fail, and it does so without throwing.
 */
#include "sync/playtest_dir.hpp"

#include <system_error>

namespace brenmoor {

PlaytestPaths playtest_paths_in(const std::filesystem::path& working_dir) {
    return {working_dir / "playtest", working_dir / "sync-cache.json"};
}

Result<PlaytestPaths> locate_playtest_paths() {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return with_context(make_error(ec.message()), "locating working directory");
    return playtest_paths_in(cwd);
}

}  // namespace brenmoor
