// An administrator's round trips in the real window against the real dev server: create a
// playtest from a folder on the server and an extracted release asset, save it, watch it build,
// open it and sync it as a player would; ban a user by holding the confirmation button, see
// their live session end and their log-in refused, and unban them. Screenshots of the playtest
// page, the editor's two pages, the source dialog and the users page are left in the build's
// screenshots folder.
#include <GLFW/glfw3.h>
#include <imgui_impl_glfw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "harness.hpp"
#include "live/live_socket.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"
#include "testing/client_window.hpp"
#include "testing/served_client.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using harness::Json;

// Plays an administrator at the real window by reading the records of the widgets drawn and
// clicking or typing where they say. The fixture writes the server's files, starts the server,
// points a client folder at it and only then opens the window. Each test then alternates an action
// with a wait for the text or button that shows it took effect, since the server answers in its
// own time. Results are also checked outside the window: in the synced files, on a second live
// connection and through the log-in page. This name is typed into the editor and looked for again
// in the list and the sync message.
constexpr char kName[] = "Heath Trial";

// The asset's path has to match the archive that SetUp writes under the same data folder. The name
// and tag given here are what the source dialog later offers as "Build 7 (v7)".
harness::ServerState heath_state(const fs::path& data) {
    harness::ServerState state = harness::minimal_records();
    state.releases = {harness::release_record(7, "v7", "Build 7", data, {{70, "releases/heath.7z"}})};
    return state;
}

// Members are destroyed in reverse order, so the client goes before the server it talks to, and
// the scratch folder, declared first, goes last.
struct AdminRoundTrip : ::testing::Test {
    harness::ScratchDir dir = harness::make_temp_dir("brenmoor-admin");
    harness::DevServer server;
    std::unique_ptr<testing_support::ClientWindow> client;
    fs::path folder;

    // Each step needs the one before it: the server is started on files that already exist, and
    // the client folder needs the server's address. A failed assertion here keeps the test body
    // from running, so the tests may use the client without checking it for null.
    void SetUp() override {
        const fs::path data = dir.path / "server";
        ASSERT_TRUE(harness::write_file(data / "heath", "game.sh", "echo heath\n").ok());
        // Two entries lie under "Heath" and one beside it. With that folder as the archive root,
        // "Heath/bin/x.dll" should arrive as "bin/x.dll" and the third entry not at all.
        ASSERT_TRUE(harness::write_archive(data / "releases/heath.7z",
                                           {{"Heath/bin/x.dll", "dll bytes", ""},
                                            {"Heath/data/map.dat", std::string(3000, 'm'), ""},
                                            {"Other/skip.txt", "not under the root", ""}})
                        .ok());
        auto started = testing_support::serve_state(data, heath_state(data));
        ASSERT_TRUE(started.ok()) << started.error().text();
        server = std::move(started).value();

        folder = dir.path / "client";
        ASSERT_TRUE(testing_support::point_client_folder(folder, server.url, "admin-token").ok());
        auto opened = testing_support::start_client_window(folder);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        client = std::move(opened).value();
    }

    testing_support::WindowDriver& ui() { return client->ui; }

    // The text box drawn right after the label that starts so.
    [[nodiscard]] ::testing::AssertionResult click_field_after(std::string_view label) {
        // Relies on records being in drawing order: once the label has been passed, the first text
        // box that follows is the one meant. The box's own label need not be known.
        bool after = false;
        for (const WidgetRecord& w : ui().recorder.widgets) {
            if (w.kind == WidgetKind::Text && w.text.starts_with(label)) after = true;
            if (after && w.kind == WidgetKind::InputText) {
                // Boxes may share the same recorded text, often an empty one, so the click also
                // needs a position among equals. If two earlier boxes read the same as this one,
                // nth is 2. The comparison is by address, which is why both loops hold references
                // and not copies.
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
        // Nothing is typed when the click failed, and the caller gets that failure with its
        // message.
        if (clicked) ui().type(text);
        return clicked;
    }

    // Opens the combo box (the n-th of the frame) and picks the entry that starts so.
    [[nodiscard]] ::testing::AssertionResult pick(int combo, std::string_view entry) {
        // Combo boxes are told apart by position alone, counted from 0. The entries appear as
        // selectables once the list is open, hence the wait before the second click.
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

// Follows one playtest through the editor's configuration and sources pages, the save, the build
// and the opening, and ends by comparing the synced files with those SetUp wrote.
TEST_F(AdminRoundTrip, CreateBuildAndSyncAPlaytestFromAFolderAndAnExtractedAsset) {
    ASSERT_TRUE(ui().wait_until("the Admin tab is offered", [&] { return ui().find(WidgetKind::Selectable, "Admin"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Admin"));
    ASSERT_TRUE(ui().wait_until("the playtest page shows", [&] { return ui().shows_enabled_button("\u2795 New Playtest"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 New Playtest"));
    ASSERT_TRUE(ui().wait_until("the editor opens", [&] { return ui().shows_text("Create Playtest"); }));

    ASSERT_TRUE(type_into("Name:", kName));
    ASSERT_TRUE(ui().click(WidgetKind::Checkbox, "Guest"));
    ASSERT_TRUE(type_into("Command line:", "sh game.sh"));
    // Draws a frame after the typing, so that the marker is looked for in records that already
    // reflect the edit.
    ui().frame();
    EXPECT_TRUE(ui().shows_text("\u2022 unsaved changes")) << ui().dump();
    ui().save_screenshot("admin-editor-configuration");

    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Sources"));
    ASSERT_TRUE(ui().wait_until("the sources page shows", [&] { return ui().shows_text("No Local sources yet."); }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add Local Source"));
    ASSERT_TRUE(ui().wait_until("the source dialog opens", [&] { return ui().shows_text("Add Local Source"); }));
    // Names the folder that SetUp created in the server's data folder.
    ASSERT_TRUE(type_into("Folder on the server", "heath"));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add source"));

    // Waits for the first source before opening the second dialog, because both dialogs confirm
    // with a button of the same label.
    ASSERT_TRUE(ui().wait_until("the local source is listed", [&] { return ui().shows_text("Local Sources (1)"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add GitHub Source"));
    ASSERT_TRUE(ui().wait_until("the releases arrive", [&] { return ui().shows_text("Add GitHub Source"); }));
    // The release comes first, since the asset picked next belongs to it.
    ASSERT_TRUE(pick(0, "Build 7 (v7)"));
    ASSERT_TRUE(pick(1, "heath.7z"));
    ASSERT_TRUE(ui().click(WidgetKind::Checkbox, "Extract the archive"));
    // The root can be typed only once its row has appeared, which follows from ticking the box
    // above.
    ASSERT_TRUE(ui().wait_until("the archive rows show", [&] { return ui().shows_text("Archive root"); }));
    ASSERT_TRUE(type_into("Archive root", "Heath"));
    ui().save_screenshot("admin-source-dialog");
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2795 Add source"));
    ASSERT_TRUE(ui().wait_until("both sources are listed", [&] {
        return ui().shows_text("GitHub Sources (1)") && ui().shows_text("extracted, root: Heath");
    }));
    ui().save_screenshot("admin-editor-sources");

    // Records hold labels as they were converted for display, so the text searched for is
    // converted in the same way.
    ASSERT_TRUE(ui().click(WidgetKind::Button, ui_text("\U0001F4BE Save")));
    // Both signs are required: the title has changed from "Create Playtest", and the marker for
    // unsaved changes is gone.
    ASSERT_TRUE(ui().wait_until("the server confirms the save", [&] {
        return ui().shows_text("Edit Playtest") && !ui().shows_text("\u2022 unsaved changes");
    }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "\u2190 Back"));
    ASSERT_TRUE(ui().wait_until("the playtest is built", [&] { return ui().shows_text(kName) && ui().shows_text("ready"); }));
    ui().save_screenshot("admin-playtests");

    // Opened to players, then synced from the player's page.
    ASSERT_TRUE(pick(0, "Open"));
    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Playtest", 0));  // the main tab, not "Playtests"
    // Opening rebuilds the playtest; a sync started before that build ends would fetch the old
    // build and be followed by "New build … available" in place of its own status line.
    ASSERT_TRUE(ui().wait_until("the opened playtest is rebuilt", [&] {
        return ui().shows_text("[Open]") && ui().shows_enabled_button("Start Playtest") &&
               ui().shows_enabled_button("Sync");
    }));
    ASSERT_TRUE(ui().click(WidgetKind::Button, "Sync"));
    ASSERT_TRUE(ui().wait_until("the sync completes", [&] {
        return ui().shows_text(std::string("Sync complete: ") + kName);
    }));
    // The folder's name is the playtest's in lower case with a hyphen for the space: "Heath Trial"
    // becomes "heath-trial".
    const fs::path playtest = folder / "playtests" / "heath-trial";
    // This file comes from the local folder and the next two from the archive, so both sources
    // must have ended up in one build.
    EXPECT_EQ(harness::read_file(playtest / "game.sh"), "echo heath\n");
    EXPECT_EQ(harness::read_file(playtest / "bin/x.dll"), "dll bytes");
    EXPECT_EQ(fs::file_size(playtest / "data/map.dat"), 3000u);
    EXPECT_FALSE(fs::exists(playtest / "Other")) << "only the archive root is extracted";
}

// The dev server's login as a browser does it, for the account `discord_id`: the page's answer.
std::string log_in_through_the_page(const std::string& server_url, std::uint64_t discord_id) {
    // The first request starts a log-in and answers with JSON, from which the command below cuts
    // the address of the page to visit.
    const std::string start = "curl -sS --max-time 20 -X POST '" + server_url + "/api/login/start'";
    // Four steps in one shell line: take the address, fetch the page, cut the hidden key out of
    // its form, and post the key with the account and the consent. The post goes to the same
    // address without its query, as the expansion drops everything from the first question mark.
    // Each request gives up after 20 seconds.
    const std::string command =
        "url=$(" + start + " | sed -n 's/.*\"authorize_url\":\"\\([^\"]*\\)\".*/\\1/p'); "
        "page=$(curl -sS --max-time 20 \"$url\"); "
        "key=$(printf '%s\\n' \"$page\" | sed -n 's/.*name=\"key\" value=\"\\([^\"]*\\)\".*/\\1/p'); "
        "curl -sS --max-time 20 --data \"key=$key&discord_id=" + std::to_string(discord_id) +
        "&action=allow\" \"${url%%\\?*}\"";
    // Stays empty if the shell cannot be started, so a caller looking for a sentence in the answer
    // fails instead of passing by accident.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// The button of that label on the row of the user named so.
const WidgetRecord* row_button(const testing_support::WindowDriver& ui, std::string_view user, std::string_view label) {
    // Set by the user's name and never cleared, so the result is the first button with that label
    // drawn after the name. The window check keeps the same name shown elsewhere from starting a
    // row. The pointer refers into the recorder's list and must not be kept across frames.
    bool in_row = false;
    for (const WidgetRecord& w : ui.recorder.widgets) {
        if (w.kind == WidgetKind::Text && w.text == user && w.window.find("users") != std::string::npos) in_row = true;
        if (in_row && w.kind == WidgetKind::Button && w.text == label) return &w;
    }
    return nullptr;
}

// Uses two clients at once: the window acts as the administrator while a bare live connection
// stands for the banned user, so the end of that session can be observed directly.
TEST_F(AdminRoundTrip, ABanEndsTheUsersSessionAndRefusesTheirLogInUntilUnbanned) {
    // The guest's client holds its live connection.
    ConnectOutcome guest = connect_live(server.url, "", "guest-token", {});
    ASSERT_TRUE(std::holds_alternative<LiveSocket>(guest));
    // Refers into the variant above, which therefore has to stay in place until the last read.
    LiveSocket& guest_socket = std::get<LiveSocket>(guest);

    ASSERT_TRUE(ui().wait_until("the Admin tab is offered", [&] { return ui().find(WidgetKind::Selectable, "Admin"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Admin"));
    ASSERT_TRUE(ui().wait_until("the sub-tabs show", [&] { return ui().find(WidgetKind::Selectable, "Users"); }));
    ASSERT_TRUE(ui().click(WidgetKind::Selectable, "Users"));
    ASSERT_TRUE(ui().wait_until("the guest is listed online", [&] {
        const WidgetRecord* ban = row_button(ui(), "guest", "Ban");
        return ui().shows_text("online") && ban != nullptr && ban->enabled;
    }));
    ui().save_screenshot("admin-users");

    // Holds the mouse on the named button until its label is gone from the window, which is taken
    // as the confirmation. The lambda is shared by the ban and the unban.
    const auto hold_through = [&](const char* hold_label) -> ::testing::AssertionResult {
        const WidgetRecord* hold = ui().find(WidgetKind::Button, hold_label);
        if (hold == nullptr) return ::testing::AssertionFailure() << "no " << hold_label << "; " << ui().dump();
        GuiWindow& window = *client->window;
        // Tells the back end that the pointer is in this window before the pointer is placed
        // there.
        ImGui_ImplGlfw_CursorEnterCallback(window.handle, GLFW_TRUE);
        // Aims at the middle of the recorded rectangle: from 100 to 180 gives 140. The record is
        // read here for the last time, before the next frame can replace it.
        glfwSetCursorPos(window.handle, (hold->min.x + hold->max.x) * 0.5, (hold->min.y + hold->max.y) * 0.5);
        // The GLFW back-end reads the button from GLFW's state after the frame of a press event; no
        // device holds it down here, so the press event is repeated before every frame while held.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        ::testing::AssertionResult held = ::testing::AssertionFailure() << "the hold never confirmed; " << ui().dump();
        // The time limit keeps a hold that never completes from hanging the test. The failure
        // prepared above is returned then, with the widgets as they were before the hold began.
        while (std::chrono::steady_clock::now() < deadline) {
            ImGui_ImplGlfw_MouseButtonCallback(window.handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
            ui().frame();
            if (!ui().shows_text(hold_label)) {
                held = ::testing::AssertionSuccess();
                break;
            }
            // Paces the loop at roughly 50 frames a second at most instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Released on success and on timeout alike, and followed by a frame so that ImGui sees it;
        // otherwise the next click would begin with the button still down.
        ImGui_ImplGlfw_MouseButtonCallback(window.handle, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0);
        ui().frame();
        return held;
    };

    // Copied rather than pointed to, because the recorder's list changes with the next frame. The
    // wait above has already seen the button, so the lookup is not null.
    const WidgetRecord ban = *row_button(ui(), "guest", "Ban");
    ASSERT_TRUE(ui().click_on(ban));
    ASSERT_TRUE(ui().wait_until("the confirmation shows", [&] { return ui().shows_text("Ban guest?"); }));
    // Taken before the button goes down, so the span measured includes the whole hold. Only the
    // lower bound of five seconds is checked, since slow frames may stretch it.
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_TRUE(hold_through("Hold to ban"));
    EXPECT_GE(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(5));

    // The guest's session ends at once, and logging in again is refused.
    bool logged_out = false;
    // Other events may arrive first, so up to 50 reads are made. The loop ends early at the
    // logged-out event or when the connection is lost; a loss without that event leaves the flag
    // false and fails the check.
    for (int i = 0; i < 50 && !logged_out; ++i) {
        const LiveRead read = read_live(guest_socket);
        if (const auto* event = std::get_if<ServerEvent>(&read)) {
            logged_out = std::holds_alternative<LoggedOutEvent>(*event);
        } else if (std::holds_alternative<live::Lost>(read)) {
            break;
        }
    }
    EXPECT_TRUE(logged_out);
    // The account with id 1 is the guest, as the answer at the end of the test confirms by name.
    EXPECT_NE(log_in_through_the_page(server.url, 1).find("This account is banned."), std::string::npos);
    ASSERT_TRUE(ui().wait_until("the guest shows as banned", [&] { return row_button(ui(), "guest", "Unban") != nullptr; }));

    // Looked up afresh: the row was drawn again after the ban and now carries a different button.
    const WidgetRecord unban = *row_button(ui(), "guest", "Unban");
    ASSERT_TRUE(ui().click_on(unban));
    ASSERT_TRUE(ui().wait_until("the confirmation shows", [&] { return ui().shows_text("Unban guest?"); }));
    ASSERT_TRUE(hold_through("Hold to unban"));
    ASSERT_TRUE(ui().wait_until("the guest is no longer banned", [&] { return row_button(ui(), "guest", "Ban") != nullptr; }));
    // The same request that was refused above must now succeed, which shows that the unban reached
    // the server and not just the list.
    EXPECT_NE(log_in_through_the_page(server.url, 1).find("Logged in as guest"), std::string::npos);
}

}  // namespace
}  // namespace brenmoor
