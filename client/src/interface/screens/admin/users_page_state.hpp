// What the users page keeps between frames: the search, the page size and page, the sort, the
// addresses shown, the action waiting for its confirmation and the order last computed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "screens/admin/hold_confirm_state.hpp"
#include "screens/admin/users_rules.hpp"

namespace brenmoor {

struct UsersPageState {
    std::string search;
    std::size_t page_size = 50;
    std::size_t page = 0;
    UserColumn sort_column = UserColumn::Status;
    bool sort_ascending = true;
    std::set<std::uint64_t> revealed_ips;
    std::optional<UserAction> action;  // waiting for its confirmation
    std::function<HoldClock::time_point()> now = HoldClock::now;

    // The order of the last search and sort, redone only when the list or a control changes.
    struct View {
        std::uint64_t list_generation = 0;
        std::string search;
        UserColumn column = UserColumn::Status;
        bool ascending = true;
        std::vector<std::size_t> order;
    };
    std::optional<View> view;
};

}  // namespace brenmoor
