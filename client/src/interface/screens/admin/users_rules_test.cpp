/*
 * Pins the users page's rules with plain records and expected values, without drawing anything.
 * Two helpers build users and turn returned positions back into names, so that expected orders can
 * be read directly. Search and buttons run through tables of cases whose search text or name is
 * printed on failure. The sorting test reuses one list for several columns, then follows a sort
 * column and direction through two clicks into the header texts.
 */
#include "screens/admin/users_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenmoor {
namespace {

using ::testing::ElementsAre;

// Fields not set here keep UserSummary's defaults, and the tests count on those: offline, not
// banned and no session. Pass std::nullopt for a user without a role.
UserSummary user(std::string name, std::uint64_t id, std::optional<std::string> role = "Guest") {
    UserSummary u;
    u.username = std::move(name);
    u.discord_id = id;
    u.role = std::move(role);
    return u;
}

// Looks each position up in the unfiltered list, so a position counted within the matches would
// show up as a wrong name.
std::vector<std::string> names(const std::vector<UserSummary>& users, const std::vector<std::size_t>& order) {
    std::vector<std::string> out;
    for (const std::size_t i : order) out.push_back(users[i].username);
    return out;
}

TEST(UsersRules, SearchMatchesNameIdAndAddressCaseInsensitively) {
    // The ID 9942420 has "4242" in its middle, which shows that a match need not start at the
    // first digit.
    std::vector<UserSummary> users{user("alice_smith", 1), user("bob", 9942420), user("Ölaf", 3), user("carol", 4)};
    users[3].ip = "10.1.2.3";
    struct Case {
        const char* search;
        std::vector<std::string> found;
    };
    // Results come in name order, and "Ölaf" is last because names compare byte by byte and its
    // first letter's UTF-8 bytes are above every ASCII letter.
    for (const Case& c : std::vector<Case>{{" ALICE ", {"alice_smith"}},
                                           {"4242", {"bob"}},
                                           {"1.2", {"carol"}},
                                           {"ÖLAF", {"Ölaf"}},
                                           {"", {"alice_smith", "bob", "carol", "Ölaf"}},
                                           {"nobody", {}}}) {
        EXPECT_EQ(names(users, ordered_users(users, c.search, UserColumn::Username, true)), c.found) << c.search;
    }
}

TEST(UsersRules, SortsStablyWithTheNameBreakingTiesInBothDirections) {
    // The list starts in an order that none of the expectations share, so a sort that did nothing
    // would fail each of them. "Bea" has a capital to show that case is ignored: compared as
    // written, it would come before "anna".
    std::vector<UserSummary> users{user("dave", 4), user("Bea", 2), user("carl", 3), user("anna", 1),
                                   user("erin", 5, std::nullopt)};
    // Status ranks become 0 for carl, 1 for dave and 2 for the other three, who tie.
    users[0].online = true;
    users[2].banned = true;
    // Two users tie at 100 and the other three tie at the default, so both groups need the name to
    // order them.
    users[1].last_seen = 100;
    users[3].last_seen = 100;
    // erin has no role but carries the flag, so she must come first by role instead of last.
    users[4].super_admin = true;
    EXPECT_THAT(names(users, ordered_users(users, "", UserColumn::Status, true)),
                ElementsAre("carl", "dave", "anna", "Bea", "erin"));
    // The groups turn round, but anna, Bea and erin keep their alphabetical order within the tie.
    EXPECT_THAT(names(users, ordered_users(users, "", UserColumn::Status, false)),
                ElementsAre("anna", "Bea", "erin", "dave", "carl"));
    EXPECT_THAT(names(users, ordered_users(users, "", UserColumn::LastSeen, true)),
                ElementsAre("carl", "dave", "erin", "anna", "Bea"));
    EXPECT_THAT(names(users, ordered_users(users, "", UserColumn::LastSeen, false)),
                ElementsAre("anna", "Bea", "carl", "dave", "erin"));
    EXPECT_THAT(names(users, ordered_users(users, "", UserColumn::Role, true)),
                ElementsAre("erin", "anna", "Bea", "carl", "dave"));
    // The IDs are all different, so no tie-break is involved and the order is strictly 5 down to
    // 1.
    EXPECT_THAT(names(users, ordered_users(users, "", UserColumn::DiscordId, false)),
                ElementsAre("erin", "dave", "carl", "Bea", "anna"));

    UserColumn column = UserColumn::Status;
    bool ascending = true;
    sort_by(column, ascending, UserColumn::Status);
    EXPECT_FALSE(ascending);
    // The direction is descending at this point, so this also shows that a new column resets it.
    sort_by(column, ascending, UserColumn::Username);
    EXPECT_EQ(column, UserColumn::Username);
    EXPECT_TRUE(ascending);
    EXPECT_EQ(column_header(UserColumn::Username, column, true), "Username \u23F6");
    EXPECT_EQ(column_header(UserColumn::Username, column, false), "Username \u23F7");
    EXPECT_EQ(column_header(UserColumn::LastSeen, column, true), "Last seen");
}

TEST(UsersRules, PagesSnapToTheLastOne) {
    // Page 2 counted from 0 is the third page, and it holds only the 20 rows from 100 up to 120.
    // The expected values are count, pages, page, first and end.
    const Paging third = page_of(120, 50, 2);
    EXPECT_EQ(third, (Paging{120, 3, 2, 100, 120}));
    EXPECT_EQ(page_text(third), "Page 3 / 3");
    EXPECT_EQ(shown_text(third), "Showing 101\u2013120 of 120");
    // 30 users fill one page, so asking for page 2 falls back to page 0.
    EXPECT_EQ(page_of(30, 50, 2), (Paging{30, 1, 0, 0, 30}));
    // No users still make one page, with an empty range.
    const Paging none = page_of(0, 50, 4);
    EXPECT_EQ(none, (Paging{0, 1, 0, 0, 0}));
    EXPECT_EQ(shown_text(none), "0 shown");
}

TEST(UsersRules, TimesAreUtcToTheMinuteWithSecondsCut) {
    EXPECT_EQ(user_time_text(0), "\u2014");
    EXPECT_EQ(user_time_text(1759491660), "2025-10-03 11:41");
    // This is 59 seconds after the time above, the last second of the same minute, so rounding up
    // would fail here.
    EXPECT_EQ(user_time_text(1759491719), "2025-10-03 11:41");
}

TEST(UsersRules, ActionButtonsFollowWhoLooksAndAtWhom) {
    // Each viewer is their own ID followed by the super administrator's; only the second one has
    // the two equal.
    const Viewer admin{10, 99};
    const Viewer super{99, 99};
    UserSummary self = user("me", 10, "Administrator");
    self.logged_in = true;
    UserSummary super_admin = user("boss", 99, "Administrator");
    super_admin.super_admin = true;
    super_admin.logged_in = true;
    UserSummary other_admin = user("ada", 11, "Administrator");
    other_admin.logged_in = true;
    // The copy keeps its session, so Revoke is refused for the protected role and not for want of
    // a session, while Unban stays enabled.
    UserSummary banned_admin = other_admin;
    banned_admin.banned = true;
    UserSummary guest = user("gus", 12);
    guest.logged_in = true;
    // logged_in is left unset, which is what disables Revoke for this user.
    UserSummary away = user("away", 13);

    struct Case {
        const char* name;
        // A reference, so the records above must outlive the table.
        const UserSummary& target;
        Viewer viewer;
        ActionButton revoke;
        ActionButton ban;
    };
    const std::vector<Case> cases = {
        {"self", self, admin, {"Revoke", false, "Log out instead of revoking your own session"},
         {"Ban", false, "You cannot ban yourself"}},
        {"the super administrator", super_admin, admin,
         {"Revoke", false, "Only the super administrator can end their own session"},
         {"Ban", false, "The super administrator cannot be banned"}},
        {"another administrator", other_admin, admin,
         {"Revoke", false, "Only the super administrator can revoke another administrator"},
         {"Ban", false, "Only the super administrator can ban another administrator"}},
        {"a banned administrator", banned_admin, admin,
         {"Revoke", false, "Only the super administrator can revoke another administrator"}, {"Unban", true, ""}},
        {"another administrator, seen by the super administrator", other_admin, super,
         {"Revoke", true, "Wipe the session token; they can log in again"}, {"Ban", true, ""}},
        {"a guest", guest, admin, {"Revoke", true, "Wipe the session token; they can log in again"}, {"Ban", true, ""}},
        {"a guest without a session", away, admin, {"Revoke", false, "No active session"}, {"Ban", true, ""}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(revoke_button(c.target, c.viewer), c.revoke) << c.name;
        EXPECT_EQ(ban_button(c.target, c.viewer), c.ban) << c.name;
    }
}

}  // namespace
}  // namespace brenmoor
