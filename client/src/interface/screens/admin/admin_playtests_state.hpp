// What the administration's playtest page keeps between frames: each card's texts and the
// sorted table of each open files section.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "screens/file_row.hpp"
#include "screens/files_view_state.hpp"

namespace brenmoor {

// A card's texts, converted for display once when the list arrives.
struct AdminCard {
    std::string name;
    std::optional<std::string> error;
    std::optional<std::vector<FileRow>> files;  // none: the card has no files section
};

// What the playtest page keeps: the cards of the last list (one per entry of
// AdminData::playtests, in its order) and the sorted table of each open files section.
struct AdminPlaytestsState {
    std::vector<AdminCard> cards;
    FileTables tables;
};

}  // namespace brenmoor
