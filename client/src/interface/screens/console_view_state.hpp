// The Console tab's two buffers: the lines converted for display and as they arrived.
#pragma once

#include "process/console.hpp"

namespace brenmoor {

struct ConsoleState {
    ConsoleBuffer lines;     // converted for display
    ConsoleBuffer captured;  // the same lines as they arrived
};

}  // namespace brenmoor
