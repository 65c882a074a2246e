// The administration's "Discord" page: the super administrator, which Discord roles grant which
// playtest role, the roles the bot hands out for play tracking, and which channels receive
// which announcements. Every change is saved at once (at most one SaveDiscord a frame).
#pragma once

#include "screens/admin/discord_page_state.hpp"

namespace brenmoor {

struct AdminFrame;
struct Fonts;

void draw_discord_page(AdminFrame& frame, const Fonts& fonts);

}  // namespace brenmoor
