// The Console tab's buffers: output added to both, cleared together.
#include "screens/console_view_state.hpp"

#include "screens/fonts.hpp"

namespace brenmoor {

void append_console_output(ConsoleState& console, std::string_view text) {
    append_console(console.captured, text);
    append_console(console.lines, ui_text(text));
}

void clear_console_view(ConsoleState& console) {
    clear_console(console.lines);
    clear_console(console.captured);
}

}  // namespace brenmoor
