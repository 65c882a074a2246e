// The demo's stored records (devserver/demo/README.md describes what each one shows).
#include <system_error>
#include <utility>

#include "fixture.hpp"

namespace brenmoor::harness {

namespace fs = std::filesystem;
using devserver::AssetFixture;
using devserver::ReleaseFixture;
using devserver::StoredGuild;

namespace {

// Builds the whole server state of the demo: playtests, users, Discord settings and one release.
// demo_records() first measures the release's files under the data directory and fails if one
// cannot be read; the rest is fixed data, with times counted back from the given now. The parts
// refer to each other by number, so guild, role, channel, user, release and asset ids have to
// agree across the functions.
constexpr std::uint64_t kStudio = 900000000000000001;
constexpr std::uint64_t kCommunity = 900000000000000002;
// In seconds, so now has to be in seconds as well.
constexpr std::uint64_t kHour = 3600;
constexpr std::uint64_t kDay = 86400;

LocalSource local(const std::string& path, const std::string& mount = "",
                  bool developers_only = false, bool wait_for_open = false) {
    return LocalSource{path, mount, developers_only, wait_for_open};
}

GithubReleaseSource release_asset(std::uint64_t asset_id, const std::string& asset_name,
                                  const std::string& mount, bool extract, const std::string& root) {
    // The release id and tag repeat those in demo_release(), and callers must pass an asset id and
    // name from its list.
    return GithubReleaseSource{5001, "v0.3.0", asset_id, asset_name, mount, extract, root, "",
                               false, false};
}

StoredPlaytest demo_playtest(const std::string& slug, PlaytestState state, std::uint64_t now,
                             PlaytestSettings settings) {
    StoredPlaytest playtest;
    playtest.slug = slug;
    playtest.state = state;
    playtest.timestamp = now;
    playtest.settings = std::move(settings);
    return playtest;
}

StoredPlaytest tolvar_alpha(std::uint64_t now) {
    PlaytestSettings s;
    s.name = "Tolvar Alpha";
    // The five sources differ on purpose in who gets them, where they are mounted and whether they
    // wait for opening. The archive is extracted with "Tolvar/Data" as its root and mounted at
    // "Data/Release", while readme.txt is taken as it is.
    s.sources = {local("sources/tolvar/game"), local("sources/tolvar/dev-tools", "tools", true),
                 local("sources/tolvar/bonus", "Data/Bonus", false, true),
                 release_asset(7001, "tolvar-data.zip", "Data/Release", true, "Tolvar/Data"),
                 release_asset(7002, "readme.txt", "", false, "")};
    s.roles = {"Guest", "Developer", "Administrator"};
    s.init = "fov=90\nsubtitles=on\n";
    // Repeats the lines of init and adds one, so a change to the shared settings has to be made in
    // both.
    s.init_developer = "fov=90\nsubtitles=on\ndebug_overlay=on\n";
    s.command_line = "sh game.sh";
    s.admin_command_line = "sh game.sh -admin";
    s.developer_command_line = "sh game.sh -dev";
    // One pattern to a line.
    s.preserve = "saves/\n*.log";
    s.exclude = "*.pdb";
    return demo_playtest("tolvar-alpha", PlaytestState::Open, now, std::move(s));
}

StoredPlaytest harbor_beta(std::uint64_t now) {
    PlaytestSettings s;
    s.name = "Harbor Beta";
    // The content waits for opening and the launcher does not. As this playtest is Pending, the
    // demo shows the two side by side.
    s.sources = {local("sources/harbor/launcher"),
                 local("sources/harbor/content", "content", false, true)};
    s.roles = {"Guest", "Developer", "Administrator"};
    s.command_line = "sh game.sh -harbor";
    return demo_playtest("harbor-beta", PlaytestState::Pending, now, std::move(s));
}

StoredPlaytest internal_tools(std::uint64_t now) {
    PlaytestSettings s;
    s.name = "Internal Tools";
    // Developers only, in line with the roles below, which leave out Guest.
    s.sources = {local("sources/internal", "", true)};
    s.roles = {"Developer", "Administrator"};
    s.init = "tools=on\n";
    s.command_line = "sh game.sh -tools";
    return demo_playtest("internal-tools", PlaytestState::Closed, now, std::move(s));
}

// A role of nullopt makes a user without one.
StoredUser demo_user(std::uint64_t id, const std::string& name, std::optional<std::string> role,
                     const std::string& ip, std::uint64_t first_seen, std::uint64_t last_seen) {
    StoredUser user = user_record(id, name, std::move(role));
    user.ip = ip;
    user.first_seen = first_seen;
    user.last_seen = last_seen;
    return user;
}

std::vector<StoredUser> demo_users(std::uint64_t now) {
    std::vector<StoredUser> users = {
        demo_user(100000000000000001, "ada_admin", "Administrator", "127.0.0.1", now - 10 * kDay,
                  now - kHour),
        demo_user(100000000000000002, "dev_dana", "Developer", "10.0.0.12", now - 5 * kDay,
                  now - 2 * kHour),
        demo_user(100000000000000003, "guest_gus", "Guest", "192.0.2.40", now - kDay, now - 600),
        demo_user(100000000000000004, "banned_bob", "Guest", "198.51.100.7", now - 2 * kDay,
                  now - 90000),
        demo_user(100000000000000005, "norole_nia", std::nullopt, "203.0.113.9", 0, now - 300)};
    // Goes by position: 0 is ada_admin and 3 is banned_bob. Reordering the list above would move
    // these flags to other users.
    users[0].super_admin = true;
    users[3].banned = true;
    return users;
}

devserver::StoredDiscord demo_discord() {
    devserver::StoredDiscord discord;
    // Each role id here must also be among the studio guild's roles below. "Not Played" is listed
    // there without a binding.
    discord.settings.bindings = {{"Guest", kStudio, 910000000000000001},
                                 {"Developer", kStudio, 910000000000000002},
                                 {"Administrator", kStudio, 910000000000000003},
                                 {"Played", kStudio, 910000000000000004}};
    // The studio's second channel, "playtest-chat", has no entry here and so no announcements set
    // up.
    discord.settings.channels = {
        {kStudio, 920000000000000001,
         {{AnnounceEvent::PlaytestOpen, AnnounceMode::Alert},
          {AnnounceEvent::PlaytestClosed, AnnounceMode::Message},
          {AnnounceEvent::BuildFailed, AnnounceMode::Message}}},
        {kCommunity, 920000000000000011, {{AnnounceEvent::NewUser, AnnounceMode::Message}}}};
    // The same user as users[0] in demo_users(), who carries the super_admin flag.
    discord.super_admin_id = 100000000000000001;
    discord.guilds = {
        StoredGuild{{kStudio, "Brenmoor Studio"},
                    {{910000000000000001, "Tester"}, {910000000000000002, "Developer"},
                     {910000000000000003, "Admin"}, {910000000000000004, "Played"},
                     {910000000000000005, "Not Played"}},
                    {{920000000000000001, "announcements"}, {920000000000000002, "playtest-chat"}}},
        StoredGuild{{kCommunity, "Brenmoor Community"},
                    {{910000000000000011, "Member"}},
                    {{920000000000000011, "welcome"}}}};
    return discord;
}

Result<ReleaseFixture> demo_release(const fs::path& data_dir) {
    ReleaseFixture release{{5001, "v0.3.0", "Tolvar 0.3.0"}, {}};
    // The playtests use just the first two, but the file of the third must exist too, or the whole
    // state fails.
    const std::pair<std::uint64_t, const char*> assets[] = {
        {7001, "tolvar-data.zip"}, {7002, "readme.txt"}, {7003, "symbols.7z"}};
    for (const auto& [id, name] : assets) {
        const fs::path file = data_dir / "releases/v0.3.0" / name;
        std::error_code ec;
        // Takes the size from the disk, so the record agrees with the file. The error_code form
        // reports a missing file without throwing, and the path is added to the message below.
        const std::uintmax_t size = fs::file_size(file, ec);
        if (ec) return make_error(file.string() + ": " + ec.message());
        release.assets.push_back(AssetFixture{{id, name, size}, file});
    }
    return release;
}

}  // namespace

Result<ServerState> demo_records(const fs::path& data_dir, std::uint64_t now) {
    // Done first, as it is the one step that can fail.
    Result<ReleaseFixture> release = demo_release(data_dir);
    if (!release) return context(Result<ServerState>(release.error()), "the demo's release");
    ServerState state;
    state.playtests = {tolvar_alpha(now), harbor_beta(now), internal_tools(now)};
    state.users = demo_users(now);
    state.discord = demo_discord();
    state.releases = {std::move(*release)};
    return state;
}

}  // namespace brenmoor::harness
