// One description per command: its request, the events its reply makes and the events of its
// failure. command_request, success_events and failure_events read the same description.
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "lib/enums.hpp"
#include "lib/json.hpp"
#include "net/api_paths.hpp"
#include "worker/worker.hpp"

namespace brenmoor {
namespace {

using Events = Result<std::vector<BackendEvent>>;

// A spec owns what it needs: the describe overloads copy slugs, ids and texts into the closures,
// so a spec does not depend on the command it was built from.
struct CommandSpec {
    std::optional<CommandRequest> request;  // none: the worker runs a job of its own
    // Can fail itself: a reply that does not decode as the expected record comes back as an error
    // instead of events.
    std::function<Events(const HttpText& reply)> on_success;
    // `chain` is the text of the error, as failure_events passes it.
    std::function<std::vector<BackendEvent>(const std::string& chain)> on_failure;
};

// Fills the vector with push_back because an initializer list would copy the event: its elements
// are const and cannot be moved out.
std::vector<BackendEvent> events_of(BackendEvent first) {
    std::vector<BackendEvent> out;
    out.push_back(std::move(first));
    return out;
}

// The order given is the order in the vector, so a list event placed first comes before the line
// that explains it.
std::vector<BackendEvent> events_of(BackendEvent first, BackendEvent second) {
    std::vector<BackendEvent> out = events_of(std::move(first));
    out.push_back(std::move(second));
    return out;
}

CommandRequest get(std::string path) { return {HttpMethod::Get, std::move(path), std::nullopt}; }
CommandRequest post(std::string path) { return {HttpMethod::Post, std::move(path), std::nullopt}; }
template <class T>
CommandRequest post_json(std::string path, const T& record) {
    // The record is encoded here, so the request holds finished text and keeps no reference to
    // `record`.
    return {HttpMethod::Post, std::move(path), encode_text(record)};
}

// A reply that only confirms: one status line.
auto notice(std::string text) {
    // The reply's body is not looked at. The text is copied into each event, so the closure can be
    // called more than once.
    return [text = std::move(text)](const HttpText&) -> Events { return events_of(event::Notice{text}); };
}

// A reply that carries a record of type T, turned into one event by `make`.
template <class T, class Make>
auto decoded(Make make) {
    // The return type is spelled out because the two returns differ, an error and a vector. `make`
    // runs only on a record that decoded.
    return [make = std::move(make)](const HttpText& reply) -> Events {
        auto record = decode_json<T>(reply.url, reply.body);
        if (!record) return record.error();
        return events_of(make(std::move(*record)));
    };
}

// A failure shown as one error line: the prefix and the error's chain.
auto error_line(const char* prefix) {
    // Captures the bare pointer, not a copy of the text, so `prefix` has to outlive the closure;
    // the callers pass string literals.
    return [prefix](const std::string& chain) { return events_of(event::Error{prefix + chain}); };
}

// Sync, Start and SelfUpdate: a job of their own reports their progress; a failure is written
// to the status line and reported.
CommandSpec job(const char* prefix, bool update) {
    // No request, and a success that adds no events of its own.
    return {std::nullopt, [](const HttpText&) -> Events { return std::vector<BackendEvent>{}; },
            [prefix, update](const std::string& chain) {
                // An update's failure event carries the bare chain, while its status line has the
                // prefix: with the chain "no route", the status reads "Update failed: no route"
                // and UpdateFailed holds "no route". The other jobs put the same prefixed text
                // into both events.
                if (update) return events_of(event::Status{prefix + chain}, event::UpdateFailed{chain});
                return events_of(event::Status{prefix + chain}, event::Error{prefix + chain});
            }};
}

CommandSpec describe(const command::Sync&) { return job("Sync failed: ", false); }
CommandSpec describe(const command::Start&) { return job("Start failed: ", false); }
CommandSpec describe(const command::SelfUpdate&) { return job("Update failed: ", true); }
CommandSpec describe(const command::Verify&) { return job("Verify failed: ", false); }
CommandSpec describe(const command::SaveReport&) { return job("Saving the crash report failed: ", false); }
CommandSpec describe(const command::RemoveFiles&) { return job("Removing the files failed: ", false); }
CommandSpec describe(const command::AdoptOldFolder&) { return job("Moving the old playtest folder failed: ", false); }
CommandSpec describe(const command::SetPlaytestFolder&) { return job("Changing the playtest folder failed: ", false); }
CommandSpec describe(const command::MovePlaytest&) { return job("Moving failed: ", false); }

// Written out instead of using decoded() because one reply makes two events. The slug is taken
// from the reply, the editor id from the command, so that the receiver can match the saved
// playtest to the editor that sent it.
CommandSpec describe(const command::SavePlaytest& c) {
    return {post_json(api::admin_playtests(), c.request),
            [editor_id = c.editor_id](const HttpText& reply) -> Events {
                auto saved = decode_json<SavePlaytestResponse>(reply.url, reply.body);
                if (!saved) return saved.error();
                return events_of(event::Notice{"Saved playtest (" + saved->slug + "); rebuilding"},
                                 event::PlaytestSaved{saved->slug, editor_id});
            },
            error_line("Save failed: ")};
}

// The notice is composed from the command, before any reply exists; it is shown only if the
// request succeeds.
CommandSpec describe(const command::SetState& c) {
    return {post_json(api::admin_playtest_state(c.slug), SetStateRequest{c.state}),
            notice(c.slug + " is now " + std::string(display_label(c.state))), error_line("Changing state failed: ")};
}

CommandSpec describe(const command::Rebuild& c) {
    return {post(api::admin_playtest_rebuild(c.slug)), notice("Rebuilding " + c.slug), error_line("Rebuild failed: ")};
}

CommandSpec describe(const command::FetchReleases&) {
    return {get(api::admin_releases()),
            decoded<std::vector<ReleaseInfo>>([](auto releases) { return event::Releases{std::move(releases)}; }),
            error_line("Fetching releases failed: ")};
}

// The release id travels with the list, since the event would otherwise not say which release the
// assets belong to.
CommandSpec describe(const command::FetchAssets& c) {
    return {get(api::admin_release_assets(c.release_id)),
            decoded<std::vector<AssetInfo>>(
                [id = c.release_id](auto assets) { return event::Assets{id, std::move(assets)}; }),
            error_line("Fetching assets failed: ")};
}

// A failure still sends a Files event, with an empty list for this slug, and explains itself with
// a Status line, not an Error as the other fetches do.
CommandSpec describe(const command::FetchFiles& c) {
    return {get(api::manifest(c.slug)),
            decoded<ManifestResponse>(
                [slug = c.slug](auto manifest) { return event::Files{slug, std::move(manifest.manifest.files)}; }),
            [slug = c.slug](const std::string& chain) {
                return events_of(event::Files{slug, {}}, event::Status{"File list unavailable: " + chain});
            }};
}

// One command for both directions; the flag picks the path and the wording. For user 42, true
// gives "Banned 42" and false gives "Unbanned 42".
CommandSpec describe(const command::SetBanned& c) {
    return {post(api::admin_user_ban(c.user_id, c.banned)),
            notice((c.banned ? "Banned " : "Unbanned ") + std::to_string(c.user_id)), error_line("Ban change failed: ")};
}

CommandSpec describe(const command::RevokeSession& c) {
    return {post(api::admin_user_revoke(c.user_id)), notice("Revoked the session of " + std::to_string(c.user_id)),
            error_line("Revoke failed: ")};
}

CommandSpec describe(const command::SaveDiscord& c) {
    return {post_json(api::admin_discord(), c.settings), notice("Discord settings saved"),
            error_line("Saving the Discord settings failed: ")};
}

CommandSpec describe(const command::RefreshRoles&) {
    return {post(api::admin_discord_refresh_roles()), notice("Checking every member's Played / Not Played role…"),
            error_line("Refresh failed: ")};
}

// The roles or the channels of a Discord server; after a failure the list is empty and an
// error line says what failed.
template <class Event>
CommandSpec guild_list(std::string path, std::uint64_t guild_id, const char* failed_prefix) {
    // `Event` has to be constructible from a guild id and a list of DiscordRef, as event::Roles
    // and event::Channels are here. The id is in the failure event too, so an empty list can be
    // assigned to its server.
    return {get(std::move(path)),
            decoded<std::vector<DiscordRef>>([guild_id](auto refs) { return Event{guild_id, std::move(refs)}; }),
            [guild_id, failed_prefix](const std::string& chain) {
                return events_of(Event{guild_id, {}}, event::Error{failed_prefix + chain});
            }};
}

CommandSpec describe(const command::FetchRoles& c) {
    return guild_list<event::Roles>(api::admin_guild_roles(c.guild_id), c.guild_id, "Fetching the roles failed: ");
}

CommandSpec describe(const command::FetchChannels& c) {
    return guild_list<event::Channels>(api::admin_guild_channels(c.guild_id), c.guild_id,
                                       "Fetching the channels failed: ");
}

// Overload resolution picks the description by the command's type, so a command type that no
// describe overload accepts does not compile. A new overload belongs above this function, where
// the name lookup in the lambda finds it.
CommandSpec spec_of(const BackendCommand& command) {
    return std::visit([](const auto& c) { return describe(c); }, command);
}

}  // namespace

// Builds the whole spec and keeps only the request. The functions below build it again, including
// the encoding of a JSON body, so a describe overload has to stay free of side effects and give
// the same result for the same command.
std::optional<CommandRequest> command_request(const BackendCommand& command) {
    return spec_of(command).request;
}

// An error means the reply could not be decoded. It is returned as it is; on_failure is not called
// for it here.
Result<std::vector<BackendEvent>> success_events(const BackendCommand& command, const HttpText& reply) {
    return spec_of(command).on_success(reply);
}

// Serves failed jobs as well as failed requests, since job() fills on_failure too.
std::vector<BackendEvent> failure_events(const BackendCommand& command, const Error& error) {
    return spec_of(command).on_failure(error.text());
}

}  // namespace brenmoor
