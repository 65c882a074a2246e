// The update screen of a client built with the team's key, in the real window against the dev
// server: an update the team did not sign, or a statement that names an older client, another
// platform's, the release archive or other bytes, is refused with its reason, and the client goes
// on running with its executable untouched. (A signed update ends this process when it restarts,
// so its installation is shown by the stand-in client of the engine's self-update tests.)
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "harness.hpp"
#include "os/system.hpp"
#include "testing/client_window.hpp"
#include "testing/ed25519_signing.hpp"
#include "worker/self_update.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing_support::make_signing_key;
using testing_support::sign_release;

TEST(SignedUpdateWindow, UpdatesTheTeamDidNotSignAreRefusedAndTheClientRunsOn) {
    harness::ScratchDir dir = harness::make_temp_dir("signed-update-window");
    const fs::path data = dir.path / "server";
    const std::string update = "the next client build\n";
    ASSERT_TRUE(harness::write_state(data, harness::minimal_records()).ok());
    ASSERT_TRUE(harness::write_file(data, "client-download", update).ok());
    harness::DevServerOptions options;
    options.data_dir = data;
    options.client_download = data / "client-download";
    options.min_client_version = "29991231-235959-0000000";
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok()) << server.error().text();
    const fs::path client = dir.path / "client";
    ASSERT_TRUE(harness::write_file(client, "client.ini",
                                    "[client]\nserver_url=" + server->url + "\nsession_token=guest-token\n").ok());

    const auto running = running_executable_path();
    ASSERT_TRUE(running.ok());
    const auto size_before = fs::file_size(*running);
    const auto time_before = fs::last_write_time(*running);
    const testing_support::SigningKey team = make_signing_key();
    auto started = testing_support::start_client_window(client, UpdateKey{team.public_pem});
    ASSERT_TRUE(started.ok()) << started.error().text();
    testing_support::WindowDriver& ui = (*started)->ui;
    ASSERT_TRUE(ui.wait_until("the server asks for an update", [&] { return ui.shows_text("Update required"); }));

    ASSERT_TRUE(ui.click(WidgetKind::Button, "Download update and restart"));
    ASSERT_TRUE(ui.wait_until("the unsigned update is refused", [&] {
        return ui.shows_text(kUnsignedUpdateText) && ui.shows_enabled_button("Download update and restart");
    }));
    ui.save_screenshot("update-unsigned");

    // Each statement below is refused; the screen says which way and offers the download again.
    const std::string other_platform = own_client_purpose() == "client-linux" ? "client-windows" : "client-linux";
    const std::string own(own_client_purpose());
    const struct {
        const char* what;
        std::string statement;
        std::string_view refusal;
    } refused[] = {
        {"signed by another key", sign_release(make_signing_key().private_pem, update), kBadSignatureText},
        {"an older client", sign_release(team.private_pem, update, own, "20200101-000000-old"), kOlderUpdateText},
        {"another platform's client", sign_release(team.private_pem, update, other_platform), kBadSignatureText},
        {"the release archive", sign_release(team.private_pem, update, "package"), kBadSignatureText},
        {"other bytes", sign_release(team.private_pem, "MZ another build\n"), kBadSignatureText},
    };
    // How often the statement was asked for: one more for each attempt, whatever the screen shows.
    const auto statement_requests = [&] {
        std::size_t n = 0;
        if (auto log = harness::request_log(*server); log.ok()) {
            for (const auto& r : *log) n += r.value("target", "").ends_with(".sig") ? 1 : 0;
        }
        return n;
    };
    for (const auto& c : refused) {
        ASSERT_TRUE(harness::write_file(data, "client-download.sig", c.statement).ok());
        const std::size_t asked = statement_requests();
        ASSERT_TRUE(ui.click(WidgetKind::Button, "Download update and restart")) << c.what;
        ASSERT_TRUE(ui.wait_until(c.what, [&] {
            return statement_requests() > asked && ui.shows_text(c.refusal) &&
                   ui.shows_enabled_button("Download update and restart");
        }));
    }

    EXPECT_EQ(fs::file_size(*running), size_before);
    EXPECT_EQ(fs::last_write_time(*running), time_before);
    EXPECT_FALSE(fs::exists(update_paths(*running).fresh)) << "nothing is left to install";
}

}  // namespace
}  // namespace brenmoor
