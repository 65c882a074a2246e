// The main view of a logged-in player.
#include "app/main_view.hpp"

namespace brenmoor {

void draw_main_view(App& /*app*/, const Fonts& /*fonts*/) {}

}  // namespace brenmoor
