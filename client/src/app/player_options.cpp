// The player's options row.
#include "app/player_options.hpp"

namespace brenmoor {

void draw_player_options(App& /*app*/) {}

}  // namespace brenmoor
