/*
 * Draws the user list as a searchable, sorted and paged table, and turns a confirmed Revoke, Ban
 * or Unban into a queued command. A frame runs in a fixed order: the search row may change the
 * filter, the order is looked up or rebuilt, the page index is brought into range, then the pager,
 * the table and the confirmation are drawn. Changes made by the pager and the table header
 * therefore show in the next frame. Row buttons merely store an action in the page state; commands
 * are queued in confirm_action. The order holds indexes into the user list, so it is tied to that
 * list's generation.
 */
#include "screens/admin/users_page.hpp"

#include <imgui.h>

#include <string_view>
#include <utility>

#include "screens/admin/admin_area_state.hpp"
#include "screens/fonts.hpp"
#include "screens/admin/hold_confirm.hpp"
#include "screens/widgets.hpp"

namespace brenmoor {

namespace {

constexpr float kSearchWidth = 240.0f;
constexpr float kPageSizeWidth = 80.0f;

// Returns indexes into data.users, filtered and sorted, and rebuilds them when the list
// generation, the search or either sort setting differs from those of the cached view. The page
// and its size are not part of the key, since the order covers all matches and is cut into pages
// afterwards. The reference points into page.view and lasts until the next rebuild.
const std::vector<std::size_t>& current_order(AdminFrame& frame) {
    UsersPageState& page = frame.admin.users_page;
    // The generation stands for the content of the list: a changed list under an old generation
    // would leave indexes that no longer fit it.
    if (!page.view || page.view->list_generation != frame.admin.data.users_generation || page.view->search != page.search ||
        page.view->column != page.sort_column || page.view->ascending != page.sort_ascending) {
        page.view = UsersPageState::View{frame.admin.data.users_generation, page.search, page.sort_column, page.sort_ascending,
                                         ordered_users(frame.admin.data.users, page.search, page.sort_column, page.sort_ascending)};
    }
    return page.view->order;
}

void draw_search_row(UsersPageState& page) {
    text("Search:");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kSearchWidth);
    // A new search starts from the first page, as the old page number means nothing in the new
    // result.
    if (input_text_with_hint("##user_search", "username, Discord ID or IP", page.search)) page.page = 0;
    ImGui::SameLine();
    if (button("\u2716")) {
        page.search.clear();
        page.page = 0;
    }
    hover_text("Clear search");
    ImGui::SameLine();
    vertical_separator();
    ImGui::SameLine();
    text("Show:");
    ImGui::SameLine();
    // Built once, on the first call, in the order of kPageSizes, so the picked index below fits
    // both.
    static const std::vector<std::string> sizes = [] {
        std::vector<std::string> labels;
        for (const std::size_t size : kPageSizes) labels.push_back(std::to_string(size));
        return labels;
    }();
    if (const auto picked = combo("##users-page-size", std::to_string(page.page_size), sizes, kPageSizeWidth)) {
        page.page_size = kPageSizes[*picked];
        page.page = 0;
    }
}

// Works from the paging computed before it, so a click changes page.page for the next frame while
// this one keeps its rows. With 120 users at 50 a page the indexes are 0 to 2; on index 2 the test
// 2 + 1 < 3 fails and the forward button is disabled.
void draw_pager(UsersPageState& page, const Paging& paging) {
    if (paging.pages >= 2) {
        if (button("\u25C0", paging.page > 0)) page.page = paging.page - 1;
        ImGui::SameLine();
        text(page_text(paging));
        ImGui::SameLine();
        if (button("\u25B6", paging.page + 1 < paging.pages)) page.page = paging.page + 1;
        ImGui::SameLine();
        vertical_separator();
        ImGui::SameLine();
    }
    if (paging.count == 0) {
        text(shown_text(paging));
    } else {
        text_dimmed(shown_text(paging));
    }
}

// Header cells must follow the cell order of draw_row: the sortable columns first, then the
// address, then an unnamed column for the buttons.
void draw_header(UsersPageState& page, const Fonts& fonts) {
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (const UserColumn column : kSortableColumns) {
        ImGui::TableNextColumn();
        ImGui::PushFont(fonts.strong);
        // Dear ImGui takes the id from the part after "###", so the header stays the same widget
        // when its visible text changes with the sort.
        const std::string label = column_header(column, page.sort_column, page.sort_ascending) + "###sort-" +
                                  std::to_string(static_cast<int>(column));
        if (text_selectable(label)) {
            sort_by(page.sort_column, page.sort_ascending, column);
            page.page = 0;
        }
        ImGui::PopFont();
        hover_text("Click to sort");
    }
    ImGui::TableNextColumn();
    text_in_font(fonts.strong, "IP");
    ImGui::TableNextColumn();
}

// Super admin is tested first and hides any role the user also has; no role at all shows as
// Unauthenticated.
void draw_role(const UserSummary& user, const Fonts& fonts) {
    if (user.super_admin) {
        text_in_font(fonts.strong, "Super Admin");
    } else if (user.role) {
        text(*user.role);
    } else {
        text_coloured(kDownloadingAmber, "Unauthenticated");
    }
}

// A ban takes precedence, so a banned user who is still online shows as banned.
void draw_status(const UserSummary& user) {
    if (user.banned) {
        text_coloured(kErrorRed, "banned");
    } else if (user.online) {
        text_coloured(kRunningGreen, "online");
    } else {
        text("offline");
    }
}

// Shows a dash without an address, else a mask of fixed length that gives nothing away about the
// address behind it. Clicks toggle the user's id in revealed_ips, so the choice follows the user
// through sorting and paging.
void draw_address(UsersPageState& page, const UserSummary& user, const Fonts& fonts) {
    if (user.ip.empty()) {
        text("\u2014");
        return;
    }
    const bool revealed = page.revealed_ips.contains(user.discord_id);
    ImGui::PushFont(fonts.monospace);
    const bool clicked =
        text_selectable((revealed ? user.ip : std::string("\u2022\u2022\u2022\u2022\u2022\u2022\u2022")) + "###ip");
    ImGui::PopFont();
    hover_text(revealed ? "Click to hide the address" : "Click to show the address");
    if (!clicked) return;
    if (revealed) {
        page.revealed_ips.erase(user.discord_id);
    } else {
        page.revealed_ips.insert(user.discord_id);
    }
}

// Stores the clicked action in the page, where it waits for confirm_action; nothing is sent from
// here. Whether a button is enabled, its label and its hover text come from the rules for this
// user and viewer.
void draw_actions(UsersPageState& page, const UserSummary& user, const Viewer& viewer) {
    const ActionButton revoke = revoke_button(user, viewer);
    if (button(revoke.label, revoke.enabled)) {
        page.action = UserAction{user.username, user.discord_id, UserActionKind::Revoke, std::nullopt};
    }
    // Shown for a disabled button as well, so the text can be read when the action is not
    // available.
    hover_text_even_disabled(revoke.hover);
    ImGui::SameLine();
    const ActionButton ban = ban_button(user, viewer);
    if (button(ban.label, ban.enabled)) {
        page.action = UserAction{user.username, user.discord_id,
                                 user.banned ? UserActionKind::Unban : UserActionKind::Ban, std::nullopt};
    }
    hover_text_even_disabled(ban.hover);
}

void draw_row(UsersPageState& page, const UserSummary& user, const Viewer& viewer, const Fonts& fonts) {
    // Rows repeat the same labels, so each needs its own id scope. The remainder brings the 64-bit
    // Discord id into the range of a non-negative int: 12 stays 12.
    ImGui::PushID(static_cast<int>(user.discord_id % 0x7FFFFFFF));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    text(user.username);
    ImGui::TableNextColumn();
    text(std::to_string(user.discord_id));
    ImGui::TableNextColumn();
    draw_role(user, fonts);
    ImGui::TableNextColumn();
    draw_status(user);
    ImGui::TableNextColumn();
    text(user_time_text(user.first_seen));
    ImGui::TableNextColumn();
    text(user_time_text(user.last_seen));
    ImGui::TableNextColumn();
    draw_address(page, user, fonts);
    ImGui::TableNextColumn();
    draw_actions(page, user, viewer);
    ImGui::PopID();
}

// The confirmation of a waiting action; its command is sent once it is confirmed.
void confirm_action(AdminFrame& frame, const Fonts& fonts) {
    // While the outcome is Waiting the function returns early and keeps the action for the next
    // frame. Cancelling and confirming both fall through to the reset, which closes the dialog.
    UsersPageState& page = frame.admin.users_page;
    if (!page.action) return;
    switch (draw_hold_confirm(*page.action, page.now(), fonts)) {
        case HoldOutcome::Waiting: return;
        case HoldOutcome::Cancelled: break;
        case HoldOutcome::Confirmed: {
            // A reference into page.action, so the reset must come after the commands have copied
            // what they need.
            const UserAction& action = *page.action;
            if (action.kind == UserActionKind::Revoke) {
                queue_command(frame, command::RevokeSession{action.discord_id});
            } else {
                // The flag is true for Ban and false for Unban, the one kind left here.
                queue_command(frame, command::SetBanned{action.discord_id, action.kind == UserActionKind::Ban});
            }
            break;
        }
    }
    page.action.reset();
}

}  // namespace

void draw_users_page(AdminFrame& frame, const Fonts& fonts) {
    UsersPageState& page = frame.admin.users_page;
    text_wrapped("Roles come from Discord \u2014 change a member's roles in the server to change their access; accounts "
                 "without a role are Unauthenticated and may do nothing. Revoke wipes the session token (they can log "
                 "in again); Ban also blocks logging in until unbanned. Click a hidden address to show it.");
    space(4.0f);
    draw_search_row(page);
    // Read after the search row, so text typed in this frame already filters this frame's rows.
    const std::vector<std::size_t>& order = current_order(frame);
    const Paging paging = page_of(order.size(), page.page_size, page.page);
    // Writes the corrected index back: when a search shrinks the list from three pages to one, a
    // stored index of 2 becomes 0.
    page.page = paging.page;
    draw_pager(page, paging);
    separator();
    if (paging.count == 0) {
        space(8.0f);
        text("No users match.");
    } else if (ImGui::BeginChild("users", ImVec2(0.0f, 0.0f))) {
        const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
        if (ImGui::BeginTable("users_grid", 8, flags)) {
            draw_header(page, fonts);
            const Viewer viewer{frame.viewer_discord_id, frame.admin.data.discord_info.super_admin_id};
            // A header click above changes the sort settings but not the cached order, so the
            // reference stays valid throughout this loop.
            for (std::size_t i = paging.first; i < paging.end; ++i) draw_row(page, frame.admin.data.users[order[i]], viewer, fonts);
            ImGui::EndTable();
        }
    }
    // Dear ImGui wants EndChild after BeginChild even when that returned false, but BeginChild is
    // not reached for an empty result.
    if (paging.count != 0) ImGui::EndChild();
    // Runs after the child window and the table are closed, so the dialog does not depend on
    // either and still appears when no user matches.
    confirm_action(frame, fonts);
}

}  // namespace brenmoor
