// One line of text for a backend event, so that a test compares (and prints) a whole sequence of
// events at once. Events a test does not look into print as their index.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "messages/messages.hpp"

namespace brenmoor::testing_support {

// Joins the entries as "id name" with ", " between them: ids 7 and 9 named a and b give "7 a, 9
// b". An empty list gives "(none)", so the text after a caller's prefix is never blank.
inline std::string refs_text(const std::vector<DiscordRef>& refs) {
    std::string out;
    // `out` is empty only before the first entry, since each entry adds at least an id and a
    // space; that makes it a sufficient test for the separator, even when a name is empty.
    for (const auto& r : refs) out += (out.empty() ? "" : ", ") + std::to_string(r.id) + " " + r.name;
    return out.empty() ? "(none)" : out;
}

// Unpacks the variant nested inside a server event. The result always starts with "Server: ", so
// it is never empty and `describe` stops there.
inline std::string describe_server_event(const event::Server& x) {
    if (const auto* hello = std::get_if<HelloEvent>(&x.event)) return "Server: hello " + hello->username;
    if (const auto* access = std::get_if<AccessEvent>(&x.event)) {
        // "-" stands for an absent value only; a role that is present but empty prints as nothing
        // between the spaces.
        return "Server: access " + access->role.value_or("-") + " " + access->denied.value_or("-");
    }
    // The number is the position in the inner variant, so reordering its alternatives changes this
    // text.
    return "Server: event " + std::to_string(x.event.index());
}

// Session and connection events: the log-in and the live connection.
inline std::string describe_session_event(const BackendEvent& e) {
    if (const auto* x = std::get_if<event::LoginStarted>(&e)) return "LoginStarted: " + x->authorize_url;
    if (const auto* x = std::get_if<event::LoginFailed>(&e)) return "LoginFailed: " + x->message;
    if (const auto* x = std::get_if<event::UpdateRequired>(&e)) return "UpdateRequired: " + x->server_version;
    if (std::holds_alternative<event::LoggedIn>(e)) return "LoggedIn";
    if (const auto* x = std::get_if<event::Connection>(&e)) return "Connection: " + x->text;
    if (const auto* x = std::get_if<event::LoggedOut>(&e)) return "LoggedOut: " + x->reason;
    if (const auto* x = std::get_if<event::Server>(&e)) return describe_server_event(*x);
    // Empty means the event belongs to another describer. Every branch above starts with fixed
    // text, so a matched event cannot be mistaken for this.
    return {};
}

// What the worker's jobs report: status lines, the playtest's files, the game, the admin lists.
inline std::string describe_job_event(const BackendEvent& e) {
    if (const auto* x = std::get_if<event::Status>(&e)) return "Status: " + x->text;
    if (const auto* x = std::get_if<event::Error>(&e)) return "Error: " + x->text;
    if (const auto* x = std::get_if<event::Notice>(&e)) return "Notice: " + x->text;
    if (const auto* x = std::get_if<event::Busy>(&e)) return std::string("Busy: ") + (x->busy ? "true" : "false");
    if (const auto* x = std::get_if<event::Synced>(&e)) return "Synced: " + x->name;
    if (const auto* x = std::get_if<event::PlaytestSaved>(&e)) return "PlaytestSaved: " + x->slug;
    if (const auto* x = std::get_if<event::UpdateFailed>(&e)) return "UpdateFailed: " + x->error;
    if (const auto* x = std::get_if<event::ConsoleLine>(&e)) return "ConsoleLine: " + x->text;
    if (const auto* x = std::get_if<event::Files>(&e)) {
        std::string out = "Files " + x->slug + ":";
        for (const auto& f : x->files) out += " " + f.path;
        // The list is spelled out as "(none)" when empty, so a slug of demo without files gives
        // "Files demo: (none)".
        return x->files.empty() ? out + " (none)" : out;
    }
    // The timestamp is reduced to whether it is above zero, so an expected text need not know the
    // exact value.
    if (const auto* x = std::get_if<event::GameStarted>(&e)) {
        return "GameStarted: " + x->game.slug + " " + x->game.name + " " + x->game.program + " " +
               (x->game.timestamp > 0 ? "stamped" : "unstamped");
    }
    // Only the kind is printed: two FileState events with different contents give the same text.
    if (std::holds_alternative<event::FileState>(e)) return "FileState";
    if (const auto* x = std::get_if<event::Library>(&e)) {
        std::string out = "Library:";
        for (const auto& entry : x->installed) out += " " + entry.playtest.slug;
        return x->installed.empty() ? out + " (none)" : out;
    }
    if (const auto* x = std::get_if<event::OldFolderNamed>(&e)) return "OldFolderNamed: " + x->name;
    // Both fields use empty as a meaning of their own: no setting prints "(default)" and no error
    // prints "usable", so both empty give "PlaytestFolder: (default) usable".
    if (const auto* x = std::get_if<event::PlaytestFolder>(&e)) {
        return "PlaytestFolder: " + (x->setting.empty() ? std::string("(default)") : x->setting) + " " +
               (x->error.empty() ? std::string("usable") : x->error);
    }
    return {};
}

inline std::string describe_admin_event(const BackendEvent& e) {
    if (const auto* x = std::get_if<event::Roles>(&e)) return "Roles " + std::to_string(x->guild_id) + ": " + refs_text(x->roles);
    if (const auto* x = std::get_if<event::Channels>(&e)) {
        return "Channels " + std::to_string(x->guild_id) + ": " + refs_text(x->channels);
    }
    // Unlike Files and Library, an empty list here leaves just "Releases:", and so do empty assets
    // after their release id.
    if (const auto* x = std::get_if<event::Releases>(&e)) {
        std::string out = "Releases:";
        for (const auto& r : x->releases) out += " " + std::to_string(r.id) + " " + r.tag + " " + r.name;
        return out;
    }
    if (const auto* x = std::get_if<event::Assets>(&e)) {
        std::string out = "Assets " + std::to_string(x->release_id) + ":";
        for (const auto& a : x->assets) out += " " + std::to_string(a.id) + " " + a.name + " " + std::to_string(a.size);
        return out;
    }
    return {};
}

// Asks the describers in turn and takes the first text that is not empty. A describer added to the
// list needs the same signature and must return an empty string for events it does not handle, or
// it hides those after it.
inline std::string describe(const BackendEvent& e) {
    for (auto* part : {&describe_session_event, &describe_job_event, &describe_admin_event}) {
        if (auto text = part(e); !text.empty()) return text;
    }
    return "other event " + std::to_string(e.index());
}

}  // namespace brenmoor::testing_support
