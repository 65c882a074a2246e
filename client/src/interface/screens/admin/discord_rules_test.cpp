/*
 * Checks the page's rules on plain values, without a window or a server. Each test builds its
 * settings, picker or editor by hand and passes it through the functions in the order the page's
 * user would cause. Since these functions change their arguments in place, the later expectations
 * in a test depend on the steps before them.
 */
#include "screens/admin/discord_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "lib/playtest_helpers.hpp"

namespace brenmoor {
namespace {

// Two known servers, 5 and 6; other ids such as 9 serve as servers the bot is not in.
DiscordInfo info_with_guilds() {
    DiscordInfo info;
    info.guilds = {{5, "Heath"}, {6, "Moor"}};
    return info;
}

TEST(DiscordRules, NamesFallBackToTheirIds) {
    const DiscordInfo info = info_with_guilds();
    const GuildLists roles{{5, {{201, "Tester"}}}};
    const GuildLists channels{{5, {{301, "general"}}}};
    EXPECT_EQ(guild_name(info, 5), "Heath");
    EXPECT_EQ(guild_name(info, 9), "Server 9");
    EXPECT_EQ(guild_name(info, 0), "Any server");
    EXPECT_EQ(role_name(roles, 5, 201), "@Tester");
    EXPECT_EQ(role_name(roles, 5, 202), "Role 202");
    // Role 201 exists in server 5, but the lookup is per server, so server 6 yields the fallback.
    EXPECT_EQ(role_name(roles, 6, 201), "Role 201");
    EXPECT_EQ(channel_name(channels, 5, 301), "#general");
    EXPECT_EQ(channel_name(channels, 9, 301), "Channel 301");

    // Server 6 counts as asked for already, 0 is no real server and the second 5 is a repeat,
    // which leaves 5 and 7 in their given order.
    std::set<std::uint64_t> requested{6};
    EXPECT_EQ(guilds_to_request({5, 0, 6, 5, 7}, requested), (std::vector<std::uint64_t>{5, 7}));
    EXPECT_EQ(requested, (std::set<std::uint64_t>{5, 6, 7}));
}

TEST(DiscordRules, BindingsAddOnceAndAnotherServerClearsTheRole) {
    DiscordSettings settings;
    BindingPicker picker;
    choose_binding_guild(picker, {5, "Heath"});
    picker.role = DiscordRef{201, "Tester"};
    choose_binding_guild(picker, {6, "Moor"});
    EXPECT_FALSE(picker.role) << "another server clears the role";
    // The server is set but the role was just cleared, and an incomplete picker adds nothing.
    EXPECT_FALSE(add_binding(settings, "Guest", picker));

    picker.role = DiscordRef{301, "Dev"};
    EXPECT_TRUE(add_binding(settings, "Developer", picker));
    EXPECT_FALSE(picker.role);
    ASSERT_TRUE(picker.guild);
    EXPECT_EQ(picker.guild->id, 6u) << "the server choice stays";
    picker.role = DiscordRef{301, "Dev"};
    EXPECT_FALSE(add_binding(settings, "Developer", picker)) << "an equal binding adds nothing";
    EXPECT_FALSE(picker.role) << "but clears the role choice";
    EXPECT_EQ(settings.bindings, (std::vector<RoleBinding>{{"Developer", 6, 301}}));
    // Pushed directly, past the duplicate test of add_binding, to have two equal entries; removing
    // must take both.
    settings.bindings.push_back({"Developer", 6, 301});
    remove_binding(settings, {"Developer", 6, 301});
    EXPECT_TRUE(settings.bindings.empty());
}

// Moves channel 9 of server 5 onto channel 7, which already has an entry. The three unsorted
// entries must shrink to (5, 7) and (6, 1), in that order.
TEST(DiscordRules, EditingAChannelMovesItAndKeepsTheListSorted) {
    DiscordSettings settings;
    settings.channels = {{5, 9, {}}, {6, 1, {}}, {5, 7, {{AnnounceEvent::NewUser, AnnounceMode::Message}}}};
    const DiscordInfo info = info_with_guilds();
    AnnounceEditor editor = open_announce_edit(settings.channels[0], info);
    ASSERT_TRUE(editor.guild);
    // The name is still empty because opening the dialog knows the channel by its id alone.
    EXPECT_EQ(editor.channel, (DiscordRef{9, ""}));
    editor.channel = DiscordRef{7, "general"};
    // The edited entry had no events, so this one pair is all the result carries.
    set_announce_mode(editor.events, AnnounceEvent::PlaytestOpen, AnnounceMode::Alert);
    auto result = announce_result(editor);
    ASSERT_TRUE(result);
    apply_announce_channel(settings, editor.editing, *result);
    ASSERT_EQ(settings.channels.size(), 2u);
    EXPECT_EQ(settings.channels[0].guild_id, 5u);
    EXPECT_EQ(settings.channels[0].channel_id, 7u);
    // The events come from the editor; the NewUser pair of the former (5, 7) entry is gone with
    // it.
    EXPECT_EQ(settings.channels[0].events, (std::vector<AnnouncePair>{{AnnounceEvent::PlaytestOpen, AnnounceMode::Alert}}));
    EXPECT_EQ(settings.channels[1].guild_id, 6u);

    // A dialog opened for adding starts with neither server nor channel, so applying it at once
    // yields the message instead of a channel.
    AnnounceEditor empty = open_announce_adder();
    EXPECT_FALSE(announce_result(empty));
    EXPECT_EQ(empty.error, "Choose a server and a channel.");
}

// Walks one editor through the three cases of resolving: no list yet, a list with the id and a
// list without it.
TEST(DiscordRules, AChannelKnownByIdGetsItsNameOrIsDropped) {
    AnnounceEditor editor;
    editor.guild = DiscordRef{5, "Heath"};
    editor.channel = DiscordRef{9, ""};
    resolve_announce_channel(editor, {});
    EXPECT_TRUE(editor.channel) << "kept while the list is unknown";
    resolve_announce_channel(editor, {{5, {{9, "news"}}}});
    EXPECT_EQ(editor.channel, (DiscordRef{9, "news"}));
    // Server 5 has a list, but it holds channel 9 alone, so the unresolved channel 8 has to go.
    editor.channel = DiscordRef{8, ""};
    resolve_announce_channel(editor, {{5, {{9, "news"}}}});
    EXPECT_FALSE(editor.channel);
    // Server 5 is chosen already, so this changes nothing; the switch to server 6 afterwards is
    // what clears the channel.
    choose_announce_guild(editor, {5, "Heath"});
    editor.channel = DiscordRef{9, "news"};
    choose_announce_guild(editor, {6, "Moor"});
    EXPECT_FALSE(editor.channel);
}

// Three events are configured and one of them is disabled, which leaves two to count.
TEST(DiscordRules, TheEventCountSkipsDisabledModes) {
    const AnnounceChannel channel{5, 9, {{AnnounceEvent::PlaytestOpen, AnnounceMode::Alert},
                                         {AnnounceEvent::NewUser, AnnounceMode::Message},
                                         {AnnounceEvent::BuildFailed, AnnounceMode::Disabled}}};
    EXPECT_EQ(enabled_events_text(channel), "2 of 8");
}

}  // namespace
}  // namespace brenmoor
