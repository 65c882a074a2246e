// The player options' rules.
#include "app/player_options_rules.hpp"

#include <cstddef>

namespace brenmoor {

namespace {

constexpr std::size_t MAX_CHARS = 16;

bool username_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Characters that are not allowed are skipped rather than refusing the text, and the limit counts
// kept characters: "a-b c" gives "abc", and 20 letters give the first 16.
std::string filter_username(std::string_view text) {
    std::string name;
    for (const char c : text) {
        if (name.size() == MAX_CHARS) break;
        if (username_char(c)) name.push_back(c);
    }
    return name;
}

// The flag is true for an empty field alone.
UsernameHint username_hint(std::string_view username_edit) {
    if (username_edit.empty()) return {"Enter a username: letters, digits and underscore only.", true};
    return {"Letters, digits and underscore only, up to 16 characters.", false};
}

}  // namespace brenmoor
