// The dev server's stored records built for whatever needs a server to talk to: the tests, the
// harness, the benchmarks, the soak, the Windows stage and the demo (the last four through the
// brenmoor-fixture tool). They are typed records written by the server's own encode_state, so a
// change of the state file's format is made in one place.
//
//   ServerState state = minimal_records();
//   state.playtests.push_back(local_playtest_record("alpha", "Alpha", "alpha", "game.exe"));
//   write_state(data_dir, state);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "state.hpp"

namespace brenmoor::harness {

using devserver::ServerState;
using devserver::StoredPlaytest;
using devserver::StoredSession;
using devserver::StoredUser;

StoredUser user_record(std::uint64_t discord_id, const std::string& username,
                       std::optional<std::string> role, bool banned = false);

// A session whose token is `token` (only its digest is stored).
StoredSession session_record(std::string_view token, std::uint64_t discord_id);

// Open, for every role, built from the one local source folder `folder` (below the data folder),
// timestamp 1700000000, no init files.
StoredPlaytest local_playtest_record(const std::string& slug, const std::string& name,
                                     const std::string& folder, const std::string& command_line);

// A release whose assets are files below `data_dir` (given relative to it), each sized as its
// file is now (0 when it is missing).
devserver::ReleaseFixture release_record(
    std::uint64_t id, const std::string& tag, const std::string& name,
    const std::filesystem::path& data_dir,
    const std::vector<std::pair<std::uint64_t, std::string>>& asset_files);

// No playtests, one Discord guild, and five users with seeded sessions:
//   id 1 "guest"  Guest          token "guest-token"
//   id 2 "dev"    Developer      token "dev-token"
//   id 3 "admin"  Administrator  token "admin-token"  (the super administrator)
//   id 4 "nobody" no role        token "norole-token"
//   id 5 "outlaw" Guest, banned  token "banned-token"
ServerState minimal_records();

// `state` with only the users named (and their sessions), in the order given.
Result<ServerState> only_users(ServerState state, const std::vector<std::string>& usernames);

// The demo's playtests, accounts, Discord servers and GitHub release (devserver/demo/README.md),
// its times counted back from `now`. The release's asset files must exist below `data_dir`.
Result<ServerState> demo_records(const std::filesystem::path& data_dir, std::uint64_t now);

// Writes the state as {dir}/state.json (creating dir).
Status write_state(const std::filesystem::path& dir, const ServerState& state);

}  // namespace brenmoor::harness
