// The administration area: the playtest editor while one is open, otherwise the sub-tabs
// "Playtests", "Users" and "Discord" with the selected page. The "Playtests" page shows one
// card per playtest with its state selector, build status, progress, last error and files.
#pragma once

#include "screens/admin/admin_area_state.hpp"

namespace brenmoor {

struct AdminFrame;
struct Fonts;

void draw_admin_area(AdminFrame& frame, const Fonts& fonts);

}  // namespace brenmoor
