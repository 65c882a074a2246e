// The player options' rules.
#include "screens/player_options_rules.hpp"


namespace brenmoor {

// Only emptiness counts, so a one-character name already gets the reminder. Both texts are
// literals, so the returned view stays valid.
UsernameHint username_hint(std::string_view username_edit) {
    if (username_edit.empty()) return {"Enter a username: letters, digits and underscore only.", true};
    return {"Letters, digits and underscore only, up to 16 characters.", false};
}

}  // namespace brenmoor
