// The administration's "Users" page: search, page size, pager, the sortable grid of users with
// their hidden addresses, and the Revoke / Ban / Unban buttons whose actions wait for the
// hold-to-confirm dialog.
#pragma once

#include "screens/admin/users_page_state.hpp"

namespace brenmoor {

struct AdminFrame;
struct Fonts;

void draw_users_page(AdminFrame& frame, const Fonts& fonts);

}  // namespace brenmoor
