// An administrator's round trip in the real window against the real dev server: create a
// playtest from a folder on the server and an extracted release asset, save it, watch it build,
// open it and sync it as a player would. Screenshots of the playtest page, the editor's two
// pages and the source dialog are left in the build's screenshots folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"
#include "testing/client_window.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;

constexpr char kName[] = "Heath Trial";

Json heath_state() {
    Json state = harness::minimal_state();
    state["releases"] = Json::array({Json{
        {"id", 7},
        {"tag", "v7"},
        {"name", "Build 7"},
        {"assets", Json::array({Json{{"id", 70}, {"name", "heath.7z"}, {"file", "releases/heath.7z"}}})}}});
    return state;
}

struct AdminRoundTrip : ::testing::Test {
    harness::TempDir dir = harness::make_temp_dir("brenmoor-admin");
    harness::DevServer server;
    std::unique_ptr<testing_support::ClientWindow> client;
    fs::path folder;

    void SetUp() override {
        const fs::path data = dir.path / "server";
        ASSERT_TRUE(harness::write_file(data / "heath", "game.sh", "echo heath\n").ok());
        ASSERT_TRUE(harness::write_archive(data / "releases/heath.7z",
                                           {{"Heath/bin/x.dll", "dll bytes", ""},
                                            {"Heath/data/map.dat", std::string(3000, 'm'), ""},
                                            {"Other/skip.txt", "not under the root", ""}})
                        .ok());
        ASSERT_TRUE(harness::write_state(data, heath_state()).ok());
        harness::DevServerOptions options;
        options.data_dir = data;
        auto started = harness::start_devserver(options);
        ASSERT_TRUE(started.ok()) << started.error().text();
        server = std::move(started).value();

        folder = dir.path / "client";
        ASSERT_TRUE(harness::write_file(folder, "client.ini",
                                        "[client]\nserver_url=" + server.url + "\nsession_token=admin-token\n")
                        .ok());
        auto opened = testing_support::start_client_window(folder);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        client = std::move(opened).value();
    }

    testing_support::WindowDriver& ui() { return client->ui; }

    // The text box drawn right after the label that starts so.
    [[nodiscard]] ::testing::AssertionResult click_field_after(std::string_view label) {
        bool after = false;
        for (const WidgetRecord& w : ui().recorder.widgets) {
            if (w.kind == WidgetKind::Text && w.text.starts_with(label)) after = true;
            if (after && w.kind == WidgetKind::InputText) {
                int nth = 0;
                for (const WidgetRecord& other : ui().recorder.widgets) {
                    if (&other == &w) break;
                    if (other.kind == WidgetKind::InputText && other.text == w.text) ++nth;
                }
                return ui().click(WidgetKind::InputText, w.text, nth);
            }
        }
        return ::testing::AssertionFailure() << "no text box after " << label << "; " << ui().dump();
    }

    [[nodiscard]] ::testing::AssertionResult type_into(std::string_view label, std::string_view text) {
        auto clicked = click_field_after(label);
        if (clicked) ui().type(text);
        return clicked;
    }

    // Opens the combo box (the n-th of the frame) and picks the entry that starts so.
    [[nodiscard]] ::testing::AssertionResult pick(int combo, std::string_view entry) {
        if (auto opened = ui().click(WidgetKind::Combo, "", combo); !opened) return opened;
        if (auto shown = ui().wait_until("the list offers " + std::string(entry), [&] {
                return ui().find(WidgetKind::Selectable, entry) != nullptr;
            });
            !shown) {
            return shown;
        }
        return ui().click(WidgetKind::Selectable, entry);
    }
};

TEST_F(AdminRoundTrip, CreateBuildAndSyncAPlaytestFromAFolderAndAnExtractedAsset) {
    ASSERT_TRUE(ui().wait_until("the Admin tab is offered", [&] { return ui().find(WidgetKind::Selectable, "Admin"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Admin"));
    ASSERT_TRUE(ui().wait_until("the playtest page shows", [&] { return ui().shows_enabled_button("\u2795 New Playtest"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 New Playtest"));
    ASSERT_TRUE(ui().wait_until("the editor opens", [&] { return ui().shows_text("Create Playtest"); }));

    ASSERT_TRUE(type_into("Name:", kName));
    ASSERT_TRUE(ui().click(WidgetKind::Checkbox, "Guest"));
    ASSERT_TRUE(type_into("Command line:", "sh game.sh"));
    ui().frame();
    EXPECT_TRUE(ui().shows_text("\u2022 unsaved changes")) << ui().dump();
    ui().save_screenshot("admin-editor-configuration");

    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Sources"));
    ASSERT_TRUE(ui().wait_until("the sources page shows", [&] { return ui().shows_text("No Local sources yet."); }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add Local Source"));
    ASSERT_TRUE(ui().wait_until("the source dialog opens", [&] { return ui().shows_text("Add Local Source"); }));
    ASSERT_TRUE(type_into("Folder on the server", "heath"));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add source"));

    ASSERT_TRUE(ui().wait_until("the local source is listed", [&] { return ui().shows_text("Local Sources (1)"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add GitHub Source"));
    ASSERT_TRUE(ui().wait_until("the releases arrive", [&] { return ui().shows_text("Add GitHub Source"); }));
    ASSERT_TRUE(pick(0, "Build 7 (v7)"));
    ASSERT_TRUE(pick(1, "heath.7z"));
    ASSERT_TRUE(ui().click(WidgetKind::Checkbox, "Extract the archive"));
    ASSERT_TRUE(ui().wait_until("the archive rows show", [&] { return ui().shows_text("Archive root"); }));
    ASSERT_TRUE(type_into("Archive root", "Heath"));
    ui().save_screenshot("admin-source-dialog");
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add source"));
    ASSERT_TRUE(ui().wait_until("both sources are listed", [&] {
        return ui().shows_text("GitHub Sources (1)") && ui().shows_text("extracted, root: Heath");
    }));
    ui().save_screenshot("admin-editor-sources");

    ASSERT_TRUE(ui().click(WidgetKind::Button, ui_text("\U0001F4BE Save")));
    ASSERT_TRUE(ui().wait_until("the server confirms the save", [&] {
        return ui().shows_text("Edit Playtest") && !ui().shows_text("\u2022 unsaved changes");
    }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2190 Back"));
    ASSERT_TRUE(ui().wait_until("the playtest is built", [&] { return ui().shows_text(kName) && ui().shows_text("ready"); }));
    ui().save_screenshot("admin-playtests");

    // Opened to players, then synced from the player's page.
    ASSERT_TRUE(pick(0, "Open"));
    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Playtest", 0));  // the main tab, not "Playtests"
    ASSERT_TRUE(ui().wait_until("the player's card offers Sync", [&] {
        return ui().shows_text(kName) && ui().shows_enabled_button("Sync");
    }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "Sync"));
    ASSERT_TRUE(ui().wait_until("the sync completes", [&] {
        return ui().shows_text(std::string("Sync complete: ") + kName);
    }));
    const fs::path playtest = folder / "playtest";
    EXPECT_EQ(harness::read_file(playtest / "game.sh"), "echo heath\n");
    EXPECT_EQ(harness::read_file(playtest / "bin/x.dll"), "dll bytes");
    EXPECT_EQ(fs::file_size(playtest / "data/map.dat"), 3000u);
    EXPECT_FALSE(fs::exists(playtest / "Other")) << "only the archive root is extracted";
}

}  // namespace
}  // namespace brenmoor
