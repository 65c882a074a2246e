// The users page's decisions: which users a search matches, their order for a sort column and
// direction, the page shown, the texts of the grid and which action buttons a viewer may use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"

namespace brenmoor {

// `Status` names a column here; as a scoped enumerator it hides nothing, whatever GCC says.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class UserColumn { Username, DiscordId, Role, Status, FirstSeen, LastSeen };
#pragma GCC diagnostic pop
inline constexpr UserColumn kSortableColumns[] = {UserColumn::Username, UserColumn::DiscordId, UserColumn::Role,
                                                  UserColumn::Status,   UserColumn::FirstSeen, UserColumn::LastSeen};
inline constexpr std::size_t kPageSizes[] = {50, 100, 250, 1000};

// The positions in `users` of the users the search matches, in the order the column and
// direction give (stable; equal keys by lower-cased name, ascending, in both directions).
std::vector<std::size_t> ordered_users(const std::vector<UserSummary>& users, std::string_view search,
                                       UserColumn column, bool ascending);

// Whether a user matches a needle (trimmed and lower-cased already; empty matches everyone):
// in the lower-cased name, the Discord ID in decimal or the lower-cased address.
bool user_matches(const UserSummary& user, std::string_view needle);

struct Paging {
    std::size_t count = 0;  // matching users
    std::size_t pages = 1;
    std::size_t page = 0;   // snapped to the last page
    std::size_t first = 0;  // rows [first, end) are shown
    std::size_t end = 0;
    bool operator==(const Paging&) const = default;
};
Paging page_of(std::size_t count, std::size_t page_size, std::size_t page);

// "0 shown", or "Showing {first}–{last} of {count}".
std::string shown_text(const Paging& paging);
// "Page {page} / {pages}", the page counted from 1.
std::string page_text(const Paging& paging);

// The column's title, with " ⏶" or " ⏷" when it is the sort column.
std::string column_header(UserColumn column, UserColumn sort_column, bool ascending);
// A click on a column's title: the sort column flips its direction, another one becomes the
// sort column, ascending.
void sort_by(UserColumn& sort_column, bool& ascending, UserColumn clicked);

// "—" for 0, else the UTC time "%Y-%m-%d %H:%M" (seconds cut).
std::string user_time_text(std::uint64_t seconds);

// Who looks at the page: their own Discord ID and the super administrator's (0: none).
struct Viewer {
    std::uint64_t discord_id = 0;
    std::uint64_t super_admin_id = 0;
};

struct ActionButton {
    std::string_view label;
    bool enabled = false;
    std::string_view hover;  // the reason while disabled; may be empty
    bool operator==(const ActionButton&) const = default;
};
ActionButton revoke_button(const UserSummary& user, const Viewer& viewer);
// "Ban", or "Unban" for a banned user.
ActionButton ban_button(const UserSummary& user, const Viewer& viewer);

}  // namespace brenmoor
