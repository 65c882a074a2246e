// The Discord page in headless frames: what it shows, what it asks for and what it saves.
#include "screens/admin/discord_page.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "screens/app.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;


// Checks the Discord page from the settings it receives to the commands it sends. The fixture
// signs in, selects the page and drains the commands; info() then delivers the server's settings
// and draws. Names come separately, as role and channel lists per Discord server, so the tests
// first see ids and then names. Choices are put straight into the page's state and confirmed with
// a real click, after which the one SaveDiscord command is compared with what was chosen.
struct DiscordPage : ::testing::Test {
    UiTest ui{ImVec2(1100.0f, 1400.0f)};
    AppHarness h;
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    void SetUp() override {
        apply_server_event(*h.app, HelloEvent{"admin", 3, "Administrator", std::nullopt});
        h.app->main_view.tab = MainTab::Admin;
        h.app->admin_area.tab = AdminTab::Discord;
        h.sent();
    }

    // Draws two frames, so that a request repeated in each frame would show up as a duplicate in
    // h.sent().
    void info(DiscordInfo value) {
        h.events.send(event::Server{DiscordEvent{std::move(value)}});
        for (int i = 0; i < 2; ++i) ui.frame(draw);
    }

    std::vector<const WidgetRecord*> combos() const {
        std::vector<const WidgetRecord*> out;
        for (const WidgetRecord& w : ui.widgets()) {
            if (w.kind == WidgetKind::Combo) out.push_back(&w);
        }
        return out;
    }
};

TEST_F(DiscordPage, WithoutServersOnlyTheSuperAdministratorRowAndTheHint) {
    // Default settings cover two cases at once: no super administrator is set and the bot is in no
    // server.
    info(DiscordInfo{});
    EXPECT_TRUE(ui.shows("Super administrator:"));
    EXPECT_TRUE(ui.shows("none \u2014 set super_admin_id in server.ini"));
    const auto hint = ui.find_containing("The bot is not in any Discord server yet");
    ASSERT_EQ(hint.size(), 1u);
    EXPECT_EQ(hint[0]->colour, kErrorRed);
    // With no server to choose from, the role section is left out altogether.
    EXPECT_FALSE(ui.shows("Roles"));
}

TEST_F(DiscordPage, NamesRequestsAndOneSavePerChange) {
    DiscordInfo value;
    value.super_admin_id = 3;
    value.guilds = {{5, "Heath"}};
    // Servers 9 and 8 are missing from guilds above, as when the bot is no longer in them. Their
    // bindings still have to be shown, under the bare ids.
    value.settings.bindings = {{"Developer", 9, 77}, {"Developer", 8, 78}, {"Guest", 5, 201}};
    // Three events are listed but one is Disabled, so the row counts "2 of 8".
    value.settings.channels = {{5, 301, {{AnnounceEvent::PlaytestOpen, AnnounceMode::Alert},
                                         {AnnounceEvent::NewUser, AnnounceMode::Message},
                                         {AnnounceEvent::BuildFailed, AnnounceMode::Disabled}}}};
    info(value);
    const auto sent = h.sent();
    // Roles are asked for in the order of the bindings, 9, 8, 5, not sorted by id, and each server
    // once although two frames were drawn.
    EXPECT_EQ(sent, (std::vector<BackendCommand>{command::FetchRoles{9}, command::FetchRoles{8}, command::FetchRoles{5},
                                                 command::FetchChannels{5}}))
        << "asked once, before drawing";
    EXPECT_TRUE(ui.shows("always an administrator, cannot be banned, only server.ini changes it"));
    EXPECT_TRUE(ui.shows("Server 9"));
    EXPECT_TRUE(ui.shows("Server 8"));
    EXPECT_TRUE(ui.shows("Role 77"));
    EXPECT_TRUE(ui.shows("2 of 8"));
    EXPECT_TRUE(ui.shows("Channel 301"));
    // Once the lists arrive, names take the place of ids: "Channel 301" becomes "#general" and
    // role 201 becomes "@Tester".
    h.events.send(event::Channels{5, {{301, "general"}}});
    h.events.send(event::Roles{5, {{201, "Tester"}, {202, "Dev"}}});
    ui.frame(draw);
    EXPECT_TRUE(ui.shows("#general"));
    EXPECT_TRUE(ui.shows("@Tester"));

    // The Guest row's add picker: the same binding again clears the role choice and saves nothing.
    h.app->admin_area.discord_page.binding_pickers["Guest"] = BindingPicker{DiscordRef{5, "Heath"}, DiscordRef{201, "Tester"}};
    ui.frame(draw);
    const auto adds = ui.find_containing("\u2795 Add");
    ASSERT_FALSE(adds.empty());
    // The first "Add" button belongs to the Guest section, although the Developer bindings come
    // first in the settings.
    ui.click_at(centre(*adds[0]), draw);
    EXPECT_FALSE(h.app->admin_area.discord_page.binding_pickers["Guest"].role);
    EXPECT_TRUE(h.sent().empty());

    // A new one is saved at once, once.
    h.app->admin_area.discord_page.binding_pickers["Guest"].role = DiscordRef{202, "Dev"};
    ui.frame(draw);
    ui.click_at(centre(*ui.find_containing("\u2795 Add")[0]), draw);
    const auto saved = h.sent();
    ASSERT_EQ(saved.size(), 1u);
    const auto& save = std::get<command::SaveDiscord>(saved[0]);
    // The new binding is appended, and the command carries the complete settings rather than the
    // change alone.
    EXPECT_EQ(save.settings.bindings.back(), (RoleBinding{"Guest", 5, 202}));
    // The page's own copy is updated together with the save, without waiting for the server to
    // send the settings back.
    EXPECT_EQ(h.app->admin_area.data.discord_info.settings, save.settings);
    // One more frame shows that the save is not repeated while nothing changes.
    ui.frame(draw);
    EXPECT_TRUE(h.sent().empty());
}

TEST_F(DiscordPage, TheAnnouncementDialogSavesTheEditedChannel) {
    DiscordInfo value;
    value.guilds = {{5, "Heath"}};
    value.settings.channels = {{5, 9, {}}};
    info(value);
    h.events.send(event::Channels{5, {{7, "news"}, {9, "general"}}});
    ui.frame(draw);
    // Drops the requests for roles and channels made when the settings arrived, leaving the save
    // as the only command counted below.
    h.sent();
    ASSERT_TRUE(ui.click("\u270F Edit", draw, WidgetKind::Button));
    ui.frame(draw);
    ASSERT_TRUE(ui.shows("Edit Announcement Channel")) << ui.dump();
    // The saved entry holds just the id 9; the dialog finds the name "general" in the channel list
    // received above.
    ASSERT_EQ(h.app->admin_area.discord_page.announce_editor->channel, (DiscordRef{9, "general"}));
    h.app->admin_area.discord_page.announce_editor->channel = DiscordRef{7, "news"};
    ui.frame(draw);
    ASSERT_TRUE(ui.click(ui_text("\U0001F4BE Apply changes"), draw, WidgetKind::Button));
    const auto sent = h.sent();
    ASSERT_EQ(sent.size(), 1u);
    const auto& channels = std::get<command::SaveDiscord>(sent[0]).settings.channels;
    // The dialog remembers which entry it was opened on, so moving from channel 9 to 7 replaces
    // that entry. Treated as an addition, it would leave two.
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].channel_id, 7u);
    // The dialog closes as soon as the change is queued for saving.
    EXPECT_FALSE(h.app->admin_area.discord_page.announce_editor);
}

}  // namespace
}  // namespace brenmoor
