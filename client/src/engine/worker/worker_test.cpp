// The worker's decisions that need no server: which request each command makes, and the
// player's options for a launch.
#include "worker/worker.hpp"

#include <string>

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

// Feeds sample commands through command_request and compares the method, the path and the presence
// of a JSON body with a table. Commands that must yield no request are checked after the table.
// The second test fills a ClientSettings by hand and reads back what launch_options derives from
// it. No network or worker thread takes part, so a failure here points at the decision itself.
TEST(WorkerDecisions, EachCommandMakesItsRequest) {
    struct Case {
        BackendCommand command;
        HttpMethod method;
        const char* path;
        bool json_body;
    };
    // Two rows probe the edges of path building. The slug "a/b c" must stay one path segment, so
    // its slash becomes %2F and its space %20. The release id 18446744073709551615 is the largest
    // unsigned 64-bit value and must be printed in full, without a sign or narrowing.
    const Case cases[] = {
        {command::SavePlaytest{}, HttpMethod::Post, "/api/admin/playtests", true},
        {command::SetState{"a/b c", PlaytestState::Open}, HttpMethod::Post, "/api/admin/playtests/a%2Fb%20c/state", true},
        {command::Rebuild{"alpha"}, HttpMethod::Post, "/api/admin/playtests/alpha/rebuild", false},
        {command::FetchReleases{}, HttpMethod::Get, "/api/admin/releases", false},
        {command::FetchAssets{18446744073709551615u}, HttpMethod::Get,
         "/api/admin/releases/18446744073709551615/assets", false},
        {command::FetchFiles{"alpha"}, HttpMethod::Get, "/api/playtests/alpha/manifest", false},
        {command::SetBanned{7, true}, HttpMethod::Post, "/api/admin/users/7/ban", false},
        {command::SetBanned{7, false}, HttpMethod::Post, "/api/admin/users/7/unban", false},
        {command::RevokeSession{8}, HttpMethod::Post, "/api/admin/users/8/revoke", false},
        {command::SaveDiscord{}, HttpMethod::Post, "/api/admin/discord", true},
        {command::RefreshRoles{}, HttpMethod::Post, "/api/admin/discord/refresh-roles", false},
        {command::FetchRoles{100}, HttpMethod::Get, "/api/admin/discord/guilds/100/roles", false},
        {command::FetchChannels{100}, HttpMethod::Get, "/api/admin/discord/guilds/100/channels", false},
    };
    for (const auto& c : cases) {
        const auto request = command_request(c.command);
        // Stops before the optional is dereferenced below; the path in the message tells which row
        // failed.
        ASSERT_TRUE(request.has_value()) << c.path;
        EXPECT_EQ(request->path, c.path);
        EXPECT_EQ(request->method, c.method) << c.path;
        EXPECT_EQ(request->json_body.has_value(), c.json_body) << c.path;
    }
    // The table checks just whether a body exists, so this pins the exact JSON for one command,
    // with the state as a lowercase word.
    EXPECT_EQ(command_request(command::SetState{"alpha", PlaytestState::Pending})->json_body, R"({"state":"pending"})");
    // These three yield an empty optional instead of a request.
    for (const BackendCommand& own : {BackendCommand{command::Sync{"alpha"}}, BackendCommand{command::Start{"alpha"}},
                                      BackendCommand{command::SelfUpdate{}}}) {
        EXPECT_FALSE(command_request(own).has_value());
    }
}

TEST(WorkerDecisions, EmptyUserNameLaunchesAsNew001) {
    ClientSettings settings;
    settings.width = 800;
    settings.height = 600;
    settings.borderless = true;
    settings.maximize = false;
    LaunchOptions options = launch_options(settings);
    EXPECT_EQ(options.user_name, "New001");
    EXPECT_EQ(options.width, 800u);
    EXPECT_EQ(options.height, 600u);
    EXPECT_TRUE(options.borderless);
    EXPECT_FALSE(options.maximize);
    // The options were computed before this change, so launch_options has to run again to see the
    // name.
    settings.username = "Tess";
    EXPECT_EQ(launch_options(settings).user_name, "Tess");
}

}  // namespace
}  // namespace brenmoor
