/*
 * Makes an in-game name from free text by keeping its allowed characters, and supplies the default
 * for an empty one.
 */
#include "settings/user_name.hpp"

namespace brenmoor {

namespace {

// Plain ASCII ranges, independent of the locale; both UTF-8 bytes of "ö" fail, so "Jörg" gives
// "Jrg".
bool is_username_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::string filter_username(std::string_view text) {
    std::string name;
    for (const char c : text) {
        if (name.size() == kUserNameMaxChars) break;
        if (is_username_char(c)) name.push_back(c);
    }
    return name;
}

std::string username_from_discord_name(std::string_view discord_name) {
    return username_or_default(filter_username(discord_name));
}

std::string username_or_default(std::string_view stored) {
    return std::string(stored.empty() ? kDefaultUserName : stored);
}

}  // namespace brenmoor
