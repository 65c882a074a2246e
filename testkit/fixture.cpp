/*
 * Builds typed server records in memory and saves them as a data folder's state. Small builders
 * each make one user, session, playtest or release; minimal_records combines some of them into a
 * complete state, only_users cuts a state down to chosen accounts, and write_state hands the
 * result to the server's own save_state. Users and sessions are tied together by discord_id alone,
 * so both lists have to agree on it. States pass from step to step by value, so a caller can
 * change its copy between the calls.
 */
#include "fixture.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "tokens.hpp"

namespace brenmoor::harness {

namespace fs = std::filesystem;
using devserver::AssetFixture;
using devserver::ReleaseFixture;
using devserver::StoredGuild;

StoredUser user_record(std::uint64_t discord_id, const std::string& username,
                       std::optional<std::string> role, bool banned) {
    StoredUser user;
    user.discord_id = discord_id;
    user.username = username;
    user.role = std::move(role);
    user.banned = banned;
    user.ip = "127.0.0.1";
    // Constant times keep the record the same from run to run.
    user.first_seen = 1700000000;
    user.last_seen = 1700000000;
    return user;
}

StoredSession session_record(std::string_view token, std::uint64_t discord_id) {
    return StoredSession{devserver::sha256_hex(token), discord_id};
}

StoredPlaytest local_playtest_record(const std::string& slug, const std::string& name,
                                     const std::string& folder, const std::string& command_line) {
    StoredPlaytest playtest;
    playtest.slug = slug;
    playtest.state = PlaytestState::Open;
    playtest.timestamp = 1700000000;
    playtest.settings.name = name;
    playtest.settings.sources = {LocalSource{folder, "", false, false}};
    playtest.settings.roles = {"Guest", "Developer", "Administrator"};
    playtest.settings.command_line = command_line;
    return playtest;
}

ReleaseFixture release_record(std::uint64_t id, const std::string& tag, const std::string& name,
                              const fs::path& data_dir,
                              const std::vector<std::pair<std::uint64_t, std::string>>& asset_files) {
    ReleaseFixture release{{id, tag, name}, {}};
    for (const auto& [asset_id, relative] : asset_files) {
        const fs::path file = data_dir / relative;
        std::error_code ec;
        // The error_code overload reports a missing file through ec instead of throwing, and the
        // size stored below is then 0. With data_dir "d" and the relative path "rel/a.zip", the
        // asset is named "a.zip" and its file is "d/rel/a.zip".
        const std::uintmax_t size = fs::file_size(file, ec);
        release.assets.push_back(AssetFixture{{asset_id, file.filename().string(), ec ? 0 : size}, file});
    }
    return release;
}

ServerState minimal_records() {
    ServerState state;
    state.users = {user_record(1, "guest", "Guest"), user_record(2, "dev", "Developer"),
                   user_record(3, "admin", "Administrator"), user_record(4, "nobody", std::nullopt),
                   user_record(5, "outlaw", "Guest", true)};
    state.sessions = {session_record("guest-token", 1), session_record("dev-token", 2),
                      session_record("admin-token", 3), session_record("norole-token", 4),
                      session_record("banned-token", 5)};
    state.discord.super_admin_id = 3;
    state.discord.guilds = {StoredGuild{{100, "Brenmoor Test Guild"},
                                        {{201, "Tester"}, {202, "Dev"}},
                                        {{301, "general"}, {302, "news"}}}};
    return state;
}

Result<ServerState> only_users(ServerState state, const std::vector<std::string>& usernames) {
    std::vector<StoredUser> users;
    std::vector<StoredSession> sessions;
    for (const std::string& name : usernames) {
        // Each name is looked up in the full list, so the result follows the order of usernames:
        // asking for "admin", "guest" on the minimal records gives ids 3 and 1, their sessions in
        // the same order. One unknown name fails the whole call.
        auto user = std::find_if(state.users.begin(), state.users.end(),
                                 [&](const StoredUser& u) { return u.username == name; });
        if (user == state.users.end()) return make_error("no user named \"" + name + "\"");
        for (const StoredSession& session : state.sessions) {
            if (session.discord_id == user->discord_id) sessions.push_back(session);
        }
        users.push_back(*user);
    }
    // The full lists are replaced after the loop because every lookup above still reads them.
    state.users = std::move(users);
    state.sessions = std::move(sessions);
    return state;
}

Status write_state(const fs::path& dir, const ServerState& state) {
    std::error_code ec;
    // An existing folder is no error here; ec is set when the path cannot be made a folder.
    fs::create_directories(dir, ec);
    if (ec) return make_error("creating " + dir.string() + ": " + ec.message());
    return devserver::save_state(state, dir);
}

}  // namespace brenmoor::harness
