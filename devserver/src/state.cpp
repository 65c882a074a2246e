/*
 * Turns state.json into a ServerState and back. On load, the text is parsed to JSON and
 * decode_state hands each list to a decoder for one record; the first error ends the load and
 * travels outwards, gaining the item, field and file name on the way. On save, encode_state builds
 * the JSON again and the text goes to disk in one atomic write. The two directions are separate
 * code, so a field added to a decoder needs the same key in its encoder or the next save drops it.
 * The data directory is passed through both ways, because asset paths are joined to it on load and
 * made relative to it on save. Nothing here takes a lock.
 */
#include "state.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "lib/files.hpp"
#include "tokens.hpp"

namespace brenmoor::devserver {

namespace fs = std::filesystem;

namespace {

// Only an absent key counts as missing: a null is passed on to decode<T>, unlike in
// optional_field.
template <class T>
Result<T> required(const Json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end()) return make_error(std::string("missing field \"") + name + "\"");
    return context(decode<T>(*it), std::string("field \"") + name + "\"");
}

// Absent and null both give the fallback, while a value that is present must still decode, so a
// wrong type is reported and not replaced by the default.
template <class T>
Result<T> optional_field(const Json& object, const char* name, T fallback) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return fallback;
    return context(decode<T>(*it), std::string("field \"") + name + "\"");
}

// Runs `decode_one` over the array `name` (absent: empty), naming the failing item.
template <class T, class F>
Result<std::vector<T>> list_field(const Json& object, const char* name, F decode_one) {
    std::vector<T> out;
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) return out;
    const std::string where = std::string("field \"") + name + "\"";
    if (!it->is_array()) return make_error(where + ": expected an array");
    for (std::size_t i = 0; i < it->size(); ++i) {
        const Json& item = (*it)[i];
        if (!item.is_object()) {
            return make_error(where + ": item " + std::to_string(i) + ": expected an object");
        }
        // The object check above lets every decoder passed in look up keys without testing the
        // type of its argument first.
        Result<T> value = decode_one(item);
        if (!value) {
            // Context is added from the inside out, item first and then field, so a user without a
            // name reads like: field "users": item 2: missing field "username". Items count from
            // 0.
            return with_context(with_context(std::move(value.error()),
                                             "item " + std::to_string(i)),
                                where);
        }
        out.push_back(std::move(*value));
    }
    return out;
}

// Stores the value of a Result or returns its error from the enclosing function; inside a lambda
// that means from the lambda, which therefore needs a Result return type. The target is touched
// only on success. A comma between template arguments, outside any parentheses, would split the
// macro's argument, so calls name just one template argument and let the rest be deduced.
#define TRY_ASSIGN(target, expr)                   \
    do {                                           \
        auto _r = (expr);                          \
        if (!_r) return std::move(_r.error());     \
        target = std::move(*_r);                   \
    } while (false)

// Slug and settings are the only fields a record must have. One without "state" or "build" comes
// out as Closed and Building.
Result<StoredPlaytest> decode_playtest(const Json& j) {
    StoredPlaytest p;
    TRY_ASSIGN(p.slug, required<std::string>(j, "slug"));
    TRY_ASSIGN(p.state, optional_field<PlaytestState>(j, "state", PlaytestState::Closed));
    TRY_ASSIGN(p.timestamp, optional_field<std::uint64_t>(j, "timestamp", 0));
    TRY_ASSIGN(p.build, optional_field<BuildStatus>(j, "build", BuildStatus::Building));
    TRY_ASSIGN(p.error, optional_field<std::optional<std::string>>(j, "error", std::nullopt));
    TRY_ASSIGN(p.settings, required<PlaytestSettings>(j, "settings"));
    TRY_ASSIGN(p.fingerprint, optional_field<std::string>(j, "fingerprint", ""));
    // required() accepts an empty string as present, so emptiness needs its own test.
    if (p.slug.empty()) return make_error("field \"slug\": must not be empty");
    return p;
}

Result<StoredUser> decode_user(const Json& j) {
    StoredUser u;
    TRY_ASSIGN(u.discord_id, required<std::uint64_t>(j, "discord_id"));
    TRY_ASSIGN(u.username, required<std::string>(j, "username"));
    TRY_ASSIGN(u.role, optional_field<std::optional<std::string>>(j, "role", std::nullopt));
    TRY_ASSIGN(u.banned, optional_field<bool>(j, "banned", false));
    TRY_ASSIGN(u.super_admin, optional_field<bool>(j, "super_admin", false));
    TRY_ASSIGN(u.denied, optional_field<std::optional<std::string>>(j, "denied", std::nullopt));
    TRY_ASSIGN(u.ip, optional_field<std::string>(j, "ip", ""));
    TRY_ASSIGN(u.first_seen, optional_field<std::uint64_t>(j, "first_seen", 0));
    TRY_ASSIGN(u.last_seen, optional_field<std::uint64_t>(j, "last_seen", 0));
    return u;
}

// Accepts a session with either a plain token, handy in a file written by hand, or the hash that
// encode_session writes.
Result<StoredSession> decode_session(const Json& j) {
    StoredSession s;
    TRY_ASSIGN(s.discord_id, required<std::uint64_t>(j, "discord_id"));
    const bool plain = j.contains("token");
    const bool hashed = j.contains("token_sha256");
    // Equal flags mean that both keys are there or neither is; either way it would be unclear
    // which token the session has.
    if (plain == hashed) return make_error("needs exactly one of \"token\" and \"token_sha256\"");
    if (plain) {
        std::string token;
        TRY_ASSIGN(token, required<std::string>(j, "token"));
        if (token.empty()) return make_error("field \"token\": must not be empty");
        // The plain token lives only in this block. Since the record keeps just the hash, the next
        // save writes "token_sha256" in place of "token".
        s.token_sha256 = sha256_hex(token);
    } else {
        TRY_ASSIGN(s.token_sha256, required<std::string>(j, "token_sha256"));
        // A SHA-256 is 32 bytes, two hex digits each, hence 64 characters.
        if (s.token_sha256.size() != 64) {
            return make_error("field \"token_sha256\": expected 64 hex digits");
        }
    }
    return s;
}

// In the JSON the id and name sit beside "roles" and "channels", while in memory they form the
// nested DiscordRef; encode_state flattens them again.
Result<StoredGuild> decode_guild(const Json& j) {
    StoredGuild g;
    TRY_ASSIGN(g.guild.id, required<std::uint64_t>(j, "id"));
    TRY_ASSIGN(g.guild.name, required<std::string>(j, "name"));
    TRY_ASSIGN(g.roles, optional_field<std::vector<DiscordRef>>(j, "roles", {}));
    TRY_ASSIGN(g.channels, optional_field<std::vector<DiscordRef>>(j, "channels", {}));
    return g;
}

Result<StoredDiscord> decode_discord(const Json& j) {
    StoredDiscord d;
    // A null section counts as an absent one and gives the defaults. This is tested here because
    // decode_state calls this decoder directly, without the object check of list_field.
    if (j.is_null()) return d;
    if (!j.is_object()) return make_error("expected an object");
    TRY_ASSIGN(d.settings, optional_field<DiscordSettings>(j, "settings", DiscordSettings{}));
    TRY_ASSIGN(d.super_admin_id, optional_field<std::uint64_t>(j, "super_admin_id", 0));
    TRY_ASSIGN(d.guilds, list_field<StoredGuild>(j, "guilds", decode_guild));
    return d;
}

Result<ReleaseFixture> decode_release(const Json& j, const fs::path& data_dir) {
    ReleaseFixture r;
    TRY_ASSIGN(r.info.id, required<std::uint64_t>(j, "id"));
    TRY_ASSIGN(r.info.tag, required<std::string>(j, "tag"));
    TRY_ASSIGN(r.info.name, required<std::string>(j, "name"));
    auto decode_asset = [&](const Json& a) -> Result<AssetFixture> {
        AssetFixture asset;
        TRY_ASSIGN(asset.info.id, required<std::uint64_t>(a, "id"));
        TRY_ASSIGN(asset.info.name, required<std::string>(a, "name"));
        std::string file;
        TRY_ASSIGN(file, required<std::string>(a, "file"));
        asset.file = data_dir / file;
        // A size given in the JSON wins and the disk is not consulted, so the file need not exist
        // at this point. Without one, a missing file fails the whole load. The contains() test has
        // to come first, as operator[] on a const object requires the key to exist.
        if (a.contains("size") && !a["size"].is_null()) {
            TRY_ASSIGN(asset.info.size, required<std::uint64_t>(a, "size"));
        } else {
            // The error_code overload reports failure without throwing, so that it can be returned
            // as a Result like every other error here.
            std::error_code ec;
            const auto size = fs::file_size(asset.file, ec);
            if (ec) return make_error("field \"file\": " + asset.file.string() + ": " + ec.message());
            asset.info.size = size;
        }
        return asset;
    };
    TRY_ASSIGN(r.assets, list_field<AssetFixture>(j, "assets", decode_asset));
    return r;
}

Result<Launch> decode_launch(const Json& j) {
    Launch l;
    TRY_ASSIGN(l.slug, required<std::string>(j, "slug"));
    TRY_ASSIGN(l.discord_id, required<std::uint64_t>(j, "discord_id"));
    TRY_ASSIGN(l.time, required<std::uint64_t>(j, "time"));
    return l;
}

}  // namespace

// Each top-level key may be absent, so an empty object decodes to an empty state. Sessions and
// launches are not matched against the users or playtests they name.
Result<ServerState> decode_state(const Json& json, const fs::path& data_dir) {
    if (!json.is_object()) return make_error("expected a JSON object");
    ServerState s;
    TRY_ASSIGN(s.playtests, list_field<StoredPlaytest>(json, "playtests", decode_playtest));
    TRY_ASSIGN(s.users, list_field<StoredUser>(json, "users", decode_user));
    TRY_ASSIGN(s.sessions, list_field<StoredSession>(json, "sessions", decode_session));
    if (json.contains("discord")) {
        auto d = decode_discord(json["discord"]);
        if (!d) return with_context(std::move(d.error()), "field \"discord\"");
        s.discord = std::move(*d);
    }
    TRY_ASSIGN(s.releases,
               list_field<ReleaseFixture>(json, "releases", [&](const Json& j) {
                   return decode_release(j, data_dir);
               }));
    TRY_ASSIGN(s.launches, list_field<Launch>(json, "launches", decode_launch));
    // Slugs identify playtests, so they must be unique. Each record is compared with the ones
    // before it, which covers every pair once: for three records (1,0), (2,0) and (2,1).
    for (std::size_t i = 0; i < s.playtests.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (s.playtests[k].slug == s.playtests[i].slug) {
                return make_error("two playtests have the slug \"" + s.playtests[i].slug + "\"");
            }
        }
    }
    // The same pairwise test for users, whose key is the discord_id.
    for (std::size_t i = 0; i < s.users.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (s.users[k].discord_id == s.users[i].discord_id) {
                return make_error("two users have the discord_id " +
                                  std::to_string(s.users[i].discord_id));
            }
        }
    }
    return s;
}

#undef TRY_ASSIGN

Json encode_playtest(const StoredPlaytest& p) {
    return Json{{"slug", p.slug},
                {"state", encode(p.state)},
                {"timestamp", p.timestamp},
                {"build", encode(p.build)},
                {"error", encode(p.error)},
                {"settings", encode(p.settings)},
                {"fingerprint", p.fingerprint}};
}

Json encode_user(const StoredUser& u) {
    return Json{{"discord_id", u.discord_id}, {"username", u.username},
                {"role", encode(u.role)},     {"banned", u.banned},
                {"super_admin", u.super_admin}, {"denied", encode(u.denied)},
                {"ip", u.ip},                 {"first_seen", u.first_seen},
                {"last_seen", u.last_seen}};
}

Json encode_session(const StoredSession& s) {
    return Json{{"token_sha256", s.token_sha256}, {"discord_id", s.discord_id}};
}

Json encode_state(const ServerState& state, const fs::path& data_dir) {
    Json playtests = Json::array();
    for (const auto& p : state.playtests) playtests.push_back(encode_playtest(p));
    Json users = Json::array();
    for (const auto& u : state.users) users.push_back(encode_user(u));
    Json sessions = Json::array();
    for (const auto& s : state.sessions) sessions.push_back(encode_session(s));
    Json guilds = Json::array();
    for (const auto& g : state.discord.guilds) {
        guilds.push_back(Json{{"id", g.guild.id},
                              {"name", g.guild.name},
                              {"roles", encode(g.roles)},
                              {"channels", encode(g.channels)}});
    }
    Json releases = Json::array();
    for (const auto& r : state.releases) {
        Json assets = Json::array();
        for (const auto& a : r.assets) {
            // The path is made relative by comparing names only, without touching the disk:
            // /srv/data/files/a.zip under /srv/data becomes files/a.zip, with forward slashes on
            // every platform. The size is always written, so after a save the next load takes it
            // from the JSON and no longer from the file.
            assets.push_back(Json{{"id", a.info.id},
                                  {"name", a.info.name},
                                  {"size", a.info.size},
                                  {"file", a.file.lexically_relative(data_dir).generic_string()}});
        }
        releases.push_back(Json{{"id", r.info.id},
                                {"tag", r.info.tag},
                                {"name", r.info.name},
                                {"assets", std::move(assets)}});
    }
    Json launches = Json::array();
    for (const auto& l : state.launches) {
        launches.push_back(Json{{"slug", l.slug}, {"discord_id", l.discord_id}, {"time", l.time}});
    }
    return Json{{"playtests", std::move(playtests)},
                {"users", std::move(users)},
                {"sessions", std::move(sessions)},
                {"discord", Json{{"settings", encode(state.discord.settings)},
                                 {"super_admin_id", state.discord.super_admin_id},
                                 {"guilds", std::move(guilds)}}},
                {"releases", std::move(releases)},
                {"launches", std::move(launches)}};
}

Result<ServerState> load_state(const fs::path& data_dir) {
    const fs::path file = data_dir / "state.json";
    std::FILE* in = std::fopen(file.c_str(), "rb");
    // A state file that is not there is an error, not an empty state.
    if (!in) return make_error("cannot open " + file.string());
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike, so ferror has to tell them
    // apart, and before fclose ends the stream's life. Otherwise a half-read file would go to the
    // parser.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) return make_error("reading " + file.string() + " failed");
    Result<Json> json = parse_json(text);
    if (!json) return with_context(std::move(json.error()), "reading " + file.string());
    return context(decode_state(*json, data_dir), "reading " + file.string());
}

Status save_state(const ServerState& state, const fs::path& data_dir) {
    const fs::path file = data_dir / "state.json";
    // With the replace handler, invalid UTF-8 in a string (a user name, say) is written as the
    // replacement character; the default handler would throw and the save would not happen. Other
    // non-ASCII text stays as it is, since escaping is off.
    const std::string text = encode_state(state, data_dir).dump(2, ' ', false, Json::error_handler_t::replace) + '\n';
    return context(write_file_atomically(file, text), "writing " + file.string());
}

// Whole seconds, with the fraction cut off: 1700000000.9 gives 1700000000.
std::uint64_t unix_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

}  // namespace brenmoor::devserver
