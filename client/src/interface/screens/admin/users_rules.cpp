/*
 * Turns the user records and the viewer's identity into plain values a grid can draw: row
 * positions, page bounds, texts and button states. Nothing is kept between calls, so each result
 * depends on the arguments alone. ordered_users filters first and sorts second, and returns
 * positions in the caller's vector, which hold only while that vector is unchanged. The length of
 * that result is the count for page_of, whose bounds then cut the ordered positions, not the user
 * list. The two button functions share the checks for self and for protected users.
 */
#include "screens/admin/users_rules.hpp"

#include <algorithm>
#include <ctime>
#include <tuple>

#include "lib/enums.hpp"
#include "lib/patterns.hpp"
#include "lib/playtest_helpers.hpp"

namespace brenmoor {

namespace {

// Lower ranks come first when ascending. The super_admin flag is tested before the role, so a
// flagged user without a role gets 0, not 5. A role that is none of the three constants gets 4,
// between guests and users with no role.
std::uint64_t role_rank(const UserSummary& user) {
    if (user.super_admin) return 0;
    if (!user.role) return 5;
    if (*user.role == kRoleAdministrator) return 1;
    if (*user.role == kRoleDeveloper) return 2;
    if (*user.role == kRoleGuest) return 3;
    return 4;
}

// A ban outweighs being online: a banned user who is online still ranks 0.
std::uint64_t status_rank(const UserSummary& user) {
    if (user.banned) return 0;
    return user.online ? 1 : 2;
}

// Holds the lower-cased name so that it is made once per matching user and not again for each
// comparison of the sort.
struct Row {
    std::size_t position;
    std::string name;  // lower-cased
};

// The key of the sort column; the name column sorts by the lower-cased name itself.
std::uint64_t number_key(const UserSummary& user, UserColumn column) {
    switch (column) {
        case UserColumn::DiscordId: return user.discord_id;
        case UserColumn::Role: return role_rank(user);
        case UserColumn::Status: return status_rank(user);
        case UserColumn::FirstSeen: return user.first_seen;
        case UserColumn::LastSeen: return user.last_seen;
        // Names have no numeric key; the comparator in ordered_users deals with this column before
        // it calls here.
        case UserColumn::Username: break;
    }
    return 0;
}

}  // namespace

// Only the user's side is lower-cased here, so a needle with capitals would miss names it should
// find. The ID is searched as text: "4242" finds 9942420.
bool user_matches(const UserSummary& user, std::string_view needle) {
    if (needle.empty()) return true;
    return unicode_lower(user.username).find(needle) != std::string::npos ||
           std::to_string(user.discord_id).find(needle) != std::string::npos ||
           unicode_lower(user.ip).find(needle) != std::string::npos;
}

std::vector<std::size_t> ordered_users(const std::vector<UserSummary>& users, std::string_view search,
                                       UserColumn column, bool ascending) {
    // Trimming comes before the empty test in user_matches, so a search of blanks alone lists
    // everyone.
    const std::string needle = unicode_lower(trim_white_space(search));
    std::vector<Row> rows;
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (user_matches(users[i], needle)) rows.push_back({i, unicode_lower(users[i].username)});
    }
    // Descending order swaps the operands instead of negating the result: a negated "less" would
    // be true for equal rows, which std::stable_sort does not allow.
    std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        const UserSummary& ua = users[a.position];
        const UserSummary& ub = users[b.position];
        if (column == UserColumn::Username) return ascending ? a.name < b.name : b.name < a.name;
        const std::uint64_t ka = number_key(ua, column);
        const std::uint64_t kb = number_key(ub, column);
        // The direction applies to the key only. Two users last seen at 100, "anna" and "Bea",
        // stay in that order whichever way the column is sorted.
        if (ka != kb) return ascending ? ka < kb : kb < ka;
        return a.name < b.name;
    });
    std::vector<std::size_t> order;
    order.reserve(rows.size());
    for (const Row& row : rows) order.push_back(row.position);
    return order;
}

// page counts from 0. page_size is a divisor and must not be 0.
Paging page_of(std::size_t count, std::size_t page_size, std::size_t page) {
    Paging paging;
    paging.count = count;
    // Rounds up: 120 users at 50 a page give 169 / 50 = 3 pages. No users give 49 / 50 = 0, which
    // is raised to 1 so that pages - 1 below cannot wrap around.
    paging.pages = std::max<std::size_t>(1, (count + page_size - 1) / page_size);
    paging.page = std::min(page, paging.pages - 1);
    paging.first = paging.page * page_size;
    // Cuts a partly filled last page: 100 + 50 = 150 becomes 120 for 120 users.
    paging.end = std::min(paging.first + page_size, count);
    return paging;
}

std::string shown_text(const Paging& paging) {
    // Without this case an empty list would read as rows 1 to 0.
    if (paging.count == 0) return "0 shown";
    // first counts from 0 and gets 1 added; end is exclusive, so it already equals the last row's
    // number counted from 1.
    return "Showing " + std::to_string(paging.first + 1) + "\u2013" + std::to_string(paging.end) + " of " +
           std::to_string(paging.count);
}

std::string page_text(const Paging& paging) {
    return "Page " + std::to_string(paging.page + 1) + " / " + std::to_string(paging.pages);
}

std::string column_header(UserColumn column, UserColumn sort_column, bool ascending) {
    std::string title;
    switch (column) {
        case UserColumn::Username: title = "Username"; break;
        case UserColumn::DiscordId: title = "Discord ID"; break;
        case UserColumn::Role: title = "Role"; break;
        case UserColumn::Status: title = "Status"; break;
        case UserColumn::FirstSeen: title = "First seen"; break;
        case UserColumn::LastSeen: title = "Last seen"; break;
    }
    if (column == sort_column) title += ascending ? " \u23F6" : " \u23F7";
    return title;
}

void sort_by(UserColumn& sort_column, bool& ascending, UserColumn clicked) {
    if (clicked == sort_column) {
        ascending = !ascending;
    } else {
        sort_column = clicked;
        ascending = true;
    }
}

std::string user_time_text(std::uint64_t seconds) {
    if (seconds == 0) return "\u2014";
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
#ifdef _WIN32
    // The two platforms' functions take the same arguments in opposite order.
    gmtime_s(&utc, &time);
#else
    gmtime_r(&time, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &utc);
    return text;
}

namespace {

bool is_self(const UserSummary& user, const Viewer& viewer) { return user.discord_id == viewer.discord_id; }

bool viewer_is_super_admin(const Viewer& viewer) {
    // An ID of 0 means there is no super administrator; without the first test a viewer whose own
    // ID is still 0 would count as one.
    return viewer.super_admin_id != 0 && viewer.super_admin_id == viewer.discord_id;
}

bool is_protected(const UserSummary& user, const Viewer& viewer) {
    // An absent role compares unequal to the constant, so a user without a role is not protected
    // by this half.
    return user.super_admin || (user.role == kRoleAdministrator && !viewer_is_super_admin(viewer));
}

}  // namespace

ActionButton revoke_button(const UserSummary& user, const Viewer& viewer) {
    // label and hover are views, so they must point at text that outlives the button; the string
    // literals used here do.
    ActionButton button{"Revoke", false, {}};
    // The order of the tests picks the reason shown. Self comes first, so super administrators
    // looking at themselves get the log-out advice; the missing session comes last, so a protected
    // user's session state is not what the hover reports.
    if (is_self(user, viewer)) {
        button.hover = "Log out instead of revoking your own session";
    } else if (user.super_admin) {
        button.hover = "Only the super administrator can end their own session";
    } else if (is_protected(user, viewer)) {
        button.hover = "Only the super administrator can revoke another administrator";
    } else if (!user.logged_in) {
        button.hover = "No active session";
    } else {
        button.enabled = true;
        button.hover = "Wipe the session token; they can log in again";
    }
    return button;
}

ActionButton ban_button(const UserSummary& user, const Viewer& viewer) {
    ActionButton button{user.banned ? "Unban" : "Ban", false, {}};
    if (is_self(user, viewer)) {
        button.hover = "You cannot ban yourself";
    } else if (user.super_admin) {
        // Protection stops a ban but not its removal: an ordinary administrator gets an enabled
        // "Unban" for a banned administrator. No session is needed for either action.
        button.hover = "The super administrator cannot be banned";
    } else if (!user.banned && is_protected(user, viewer)) {
        button.hover = "Only the super administrator can ban another administrator";
    } else {
        button.enabled = true;
    }
    return button;
}

}  // namespace brenmoor
