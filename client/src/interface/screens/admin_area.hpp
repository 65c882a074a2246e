// The administration area: the playtest editor while one is open, otherwise the sub-tabs
// "Playtests", "Users" and "Discord" with the selected page. The "Playtests" page shows one
// card per playtest with its state selector, build status, progress, last error and files.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "screens/file_row.hpp"
#include "screens/files_view.hpp"

namespace brenmoor {

struct App;
struct Fonts;

// A card's texts, converted for display once when the list arrives.
struct AdminCard {
    std::string name;
    std::optional<std::string> error;
    std::optional<std::vector<FileRow>> files;  // none: the card has no files section
};

// What the playtest page keeps: the cards of the last list (one per entry of
// App::admin_playtests, in its order) and the sorted table of each open files section.
struct AdminPlaytestsState {
    std::vector<AdminCard> cards;
    std::map<std::string, FileTableCache, std::less<>> tables;
};

// The cards for a list that just arrived.
std::vector<AdminCard> admin_cards(const std::vector<PlaytestDetail>& list);
// A progress entry's texts converted for display.
PlaytestProgress progress_for_display(PlaytestProgress progress);

void draw_admin_area(App& app, const Fonts& fonts);

}  // namespace brenmoor
