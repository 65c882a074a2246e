/*
 * Pins the JSON format from both sides: sample texts are decoded into records and compared,
 * records are encoded and compared byte for byte, and faulty texts are checked for their exact
 * error message. Small templates wrap the decoder so that a test can state a text and its expected
 * result in one expression. The tests hold no shared state and can run in any order. A change to a
 * field's name, rule or place in its list shows up here, as does a change to the wording of an
 * error.
 */
#include "lib/json.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace brenmoor {
namespace {

// Decodes a text that is expected to be good. On failure it records the error with the text and
// returns a default record, because gtest's ASSERT macros can only be used in functions returning
// void. The calling test therefore goes on, and T must be default constructible.
template <class T>
T decode_ok(std::string_view text) {
    Result<T> decoded = decode_text<T>(text);
    if (!decoded) {
        ADD_FAILURE() << "does not decode: " << decoded.error().text() << "\n" << text;
        return T{};
    }
    // The result is local and not used again, so its value is moved out instead of copied.
    return std::move(*decoded);
}

// Decodes a text that is expected to be bad and returns its error text.
template <class T>
std::string decode_error(std::string_view text) {
    Result<T> decoded = decode_text<T>(text);
    // A text that decodes after all gives this marker, which matches no expected message, so the
    // comparison fails with something readable and the absent error is not touched.
    if (decoded) return "(decoded)";
    return decoded.error().text();
}

// Decodes an event and takes out the alternative the test expects. If decoding already failed, the
// default event from decode_ok arrives here, so one bad text can report two failures.
template <class Kind>
Kind event_of_kind(std::string_view text) {
    ServerEvent event = decode_ok<ServerEvent>(text);
    // Checked before std::get, which would throw on another alternative and end the test without
    // showing the text.
    if (!std::holds_alternative<Kind>(event)) {
        ADD_FAILURE() << "wrong kind, index " << event.index() << "\n" << text;
        return Kind{};
    }
    return std::get<Kind>(std::move(event));
}

// ---- Reading what the server sends ----

TEST(ReadEvents, Hello) {
    // The id is odd and above 2^53, so a reader that went through a double would change its last
    // digits. "server_time" is a field the record does not have and is ignored, and the null
    // "denied" becomes an empty optional.
    const auto hello = event_of_kind<HelloEvent>(
        R"({"type":"hello","username":"mira","discord_id":418236910592573441,"role":"Developer","denied":null,"server_time":1718000000})");
    EXPECT_EQ(hello, (HelloEvent{"mira", 418236910592573441u, "Developer", std::nullopt}));

    // The members come in another order with "type" last, so the kind cannot be decided from the
    // first member. "role" is missing here and reads the same as a null one.
    const auto denied = event_of_kind<HelloEvent>(
        R"({"discord_id":7,"denied":"You are banned.","username":"x","type":"hello"})");
    EXPECT_EQ(denied, (HelloEvent{"x", 7, std::nullopt, "You are banned."}));
}

// An access event has no required fields, so the tag alone is enough.
TEST(ReadEvents, AccessWithNoFieldsIsValid) {
    EXPECT_EQ(event_of_kind<AccessEvent>(R"({"type":"access"})"), (AccessEvent{std::nullopt, std::nullopt}));
    // One optional is given and the other is null, which must read as if it were left out.
    EXPECT_EQ(event_of_kind<AccessEvent>(R"({"type":"access","role":"Guest","denied":null})"),
              (AccessEvent{"Guest", std::nullopt}));
    // A role the client does not know is kept as sent.
    EXPECT_EQ(event_of_kind<AccessEvent>(R"({"type":"access","role":"Moderator"})").role, "Moderator");
}

// Covers a list of records with enumerations, and an unknown member holding an array, which is
// passed over.
TEST(ReadEvents, Playtests) {
    // The raw string needs its own delimiter, because the name ending in (EU) puts a closing
    // parenthesis right before a quote, and that would end a plain raw string early.
    const auto event = event_of_kind<PlaytestsEvent>(R"json({"type":"playtests","list":[
        {"slug":"alpha-test-2-eu","name":"Alpha Test #2 (EU)","state":"open","build":"ready","timestamp":1718000123},
        {"slug":"beta","name":"Beta","state":"pending","build":"building","timestamp":0,"extra":[1,2]}]})json");
    // Asserted and not just expected, since the lines below index the list and must not run on a
    // shorter one.
    ASSERT_EQ(event.list.size(), 2u);
    EXPECT_EQ(event.list[0], (PlaytestSummary{"alpha-test-2-eu", "Alpha Test #2 (EU)", PlaytestState::Open,
                                              BuildStatus::Ready, 1718000123}));
    EXPECT_EQ(event.list[1], (PlaytestSummary{"beta", "Beta", PlaytestState::Pending, BuildStatus::Building, 0}));
}

// Three playtests take the optional parts through their states: an error with null files, no error
// with an empty file list, and a list with one file.
TEST(ReadEvents, AdminPlaytestsWithSettingsSourcesAndFiles) {
    const auto event = event_of_kind<AdminPlaytestsEvent>(R"json({"type":"admin_playtests","list":[
      {"slug":"alpha","state":"closed","build":"failed","timestamp":1718000123,
       "settings":{"name":"Alpha","sources":[
          {"type":"local","path":"/srv/builds/alpha"},
          {"release_tag":"v1.4","type":"github_release","release_id":160000001,"asset_id":170000002,
           "asset_name":"game.zip","mount":"bin","extract":true,"root":"Game","filter":"*.dll\n*.exe",
           "developers_only":true,"wait_for_open":true}],
        "roles":["Guest","Developer","Tester"],"init":"fullscreen=1","init_admin":"",
        "command_line":"game.exe -log","admin_command_line":""},
       "error":"asset not found","files":null},
      {"slug":"beta","state":"open","build":"ready","timestamp":5,
       "settings":{"name":"Beta","sources":[],"roles":[],"init":"","init_admin":"","init_developer":"dev",
        "command_line":"b.exe","admin_command_line":"b.exe -admin","developer_command_line":"b.exe -dev",
        "preserve":"saves/*;config.ini","exclude":"*.pdb"},
       "files":[]},
      {"slug":"gamma","state":"open","build":"ready","timestamp":6,
       "settings":{"name":"G","sources":[],"roles":[],"init":"","init_admin":"","command_line":"","admin_command_line":""},
       "files":[{"path":"bin/game.exe","blake3":"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262","size":1048576}]}]})json");
    ASSERT_EQ(event.list.size(), 3u);

    // The first playtest also checks a source whose "type" is not its first member, and settings
    // that leave out the defaulted strings.
    const PlaytestDetail& alpha = event.list[0];
    EXPECT_EQ(alpha.slug, "alpha");
    EXPECT_EQ(alpha.state, PlaytestState::Closed);
    EXPECT_EQ(alpha.build, BuildStatus::Failed);
    EXPECT_EQ(alpha.timestamp, 1718000123u);
    EXPECT_EQ(alpha.error, "asset not found");
    // "files" is null in the text, so the optional is empty, unlike the second playtest's [].
    EXPECT_FALSE(alpha.files.has_value());
    // Built field by field from a default record: what is not set below must come out of the
    // decoder at its default, such as the "preserve" and "exclude" strings missing from the text.
    PlaytestSettings expected_settings;
    expected_settings.name = "Alpha";
    // The local source gives only its path, so the mount stays empty and both flags false. The
    // filter's \n is a JSON escape inside the raw text and must arrive as a real line break.
    expected_settings.sources = {
        LocalSource{"/srv/builds/alpha", "", false, false},
        GithubReleaseSource{160000001, "v1.4", 170000002, "game.zip", "bin", true, "Game", "*.dll\n*.exe", true, true},
    };
    expected_settings.roles = {"Guest", "Developer", "Tester"};
    expected_settings.init = "fullscreen=1";
    expected_settings.command_line = "game.exe -log";
    EXPECT_EQ(alpha.settings, expected_settings);

    const PlaytestDetail& beta = event.list[1];
    // "error" is left out here, where the other tests of optionals often send null; both give an
    // empty optional.
    EXPECT_EQ(beta.error, std::nullopt);
    // An empty array is a value: the optional holds a list, and the list is empty. Asserting this
    // first keeps the dereference on the next line valid.
    ASSERT_TRUE(beta.files.has_value());
    EXPECT_TRUE(beta.files->empty());
    // Each role's string has its own value here, so a list that tied a name to the wrong member
    // would show.
    EXPECT_EQ(beta.settings.init_developer, "dev");
    EXPECT_EQ(beta.settings.developer_command_line, "b.exe -dev");
    EXPECT_EQ(beta.settings.admin_command_line, "b.exe -admin");
    EXPECT_EQ(beta.settings.preserve, "saves/*;config.ini");
    EXPECT_EQ(beta.settings.exclude, "*.pdb");

    const PlaytestDetail& gamma = event.list[2];
    // Asserted because the comparison below dereferences the optional.
    ASSERT_TRUE(gamma.files.has_value());
    EXPECT_EQ(*gamma.files, (std::vector<FileEntry>{
                                {"bin/game.exe", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", 1048576}}));
}

// Checks nested lists and zero counters: a total of 0 is an ordinary value next to 12 finished
// files, not a missing one.
TEST(ReadEvents, Progress) {
    const auto event = event_of_kind<ProgressEvent>(R"json({"type":"progress","list":[
        {"slug":"alpha","build":"building","message":"Downloading game.zip","error":null,"sources":[
          {"label":"GitHub: v1.4 / game.zip","stage":"downloading","downloaded":524288,"total":1048576,"files_done":0},
          {"label":"Local: /srv/maps","stage":"copying","downloaded":0,"total":0,"files_done":12}]}]})json");
    ASSERT_EQ(event.list.size(), 1u);
    EXPECT_EQ(event.list[0],
              (PlaytestProgress{"alpha", BuildStatus::Building, "Downloading game.zip", std::nullopt,
                                {{"GitHub: v1.4 / game.zip", "downloading", 524288, 1048576, 0},
                                 {"Local: /srv/maps", "copying", 0, 0, 12}}}));
}

// The first user sets every field and the second leaves out those that have defaults.
TEST(ReadEvents, UsersWithDefaults) {
    const auto event = event_of_kind<UsersEvent>(R"json({"type":"users","list":[
        {"discord_id":418236910592573441,"username":"mira","role":"Administrator","banned":false,"super_admin":true,
         "logged_in":true,"online":true,"ip":"203.0.113.7","first_seen":1700000000,"last_seen":1718000000},
        {"discord_id":99,"username":"old","banned":true,"online":false,"ip":"","last_seen":1600000000}]})json");
    ASSERT_EQ(event.list.size(), 2u);
    EXPECT_EQ(event.list[0], (UserSummary{418236910592573441u, "mira", "Administrator", false, true, true, true,
                                          "203.0.113.7", 1700000000, 1718000000}));
    // Left out in the text and filled by defaults: no role, super_admin and logged_in false,
    // first_seen 0. The empty "ip" was sent, as it has to be.
    EXPECT_EQ(event.list[1], (UserSummary{99, "old", std::nullopt, true, false, false, false, "", 0, 1600000000}));
}

// Follows the deepest event of this group, down to the pairs of event and mode inside a channel.
TEST(ReadEvents, Discord) {
    const auto event = event_of_kind<DiscordEvent>(R"json({"type":"discord","info":{
        "settings":{"bindings":[{"role":"Guest","guild_id":1100000000000000001,"role_id":1200000000000000002},
                                {"role":"Not Played","guild_id":1100000000000000001,"role_id":3}],
                    "channels":[{"guild_id":1100000000000000001,"channel_id":1300000000000000003,
                                 "events":[["playtest_open","alert"],["new_user","disabled"],["build_failed","message"]]},
                                {"guild_id":4,"channel_id":5}]},
        "super_admin_id":0,
        "guilds":[{"id":1100000000000000001,"name":"Brenmoor Studio"}]}})json");
    using E = AnnounceEvent;
    using M = AnnounceMode;
    // The braces mirror the nesting: settings with bindings and channels, then the super admin id,
    // then the guilds. The second channel has no "events" in the text and must give an empty list,
    // and the order of the pairs is kept.
    const DiscordInfo expected{
        {{{"Guest", 1100000000000000001u, 1200000000000000002u}, {"Not Played", 1100000000000000001u, 3}},
         {{1100000000000000001u, 1300000000000000003u,
           {{E::PlaytestOpen, M::Alert}, {E::NewUser, M::Disabled}, {E::BuildFailed, M::Message}}},
          {4, 5, {}}}},
        0,
        {{1100000000000000001u, "Brenmoor Studio"}}};
    EXPECT_EQ(event.info, expected);
}

// The login texts carry the result's fields directly beside "type", while the record holds them in
// an inner object, hence the double braces in the expected values.
TEST(ReadEvents, LoggedOutAndLogin) {
    EXPECT_EQ(event_of_kind<LoggedOutEvent>(R"({"type":"logged_out","reason":"Session revoked by an administrator"})"),
              (LoggedOutEvent{"Session revoked by an administrator"}));
    EXPECT_EQ(event_of_kind<LoginEvent>(R"({"type":"login","status":"ok","session_token":"s3cr3t","message":null})"),
              (LoginEvent{{LoginStatus::Ok, "s3cr3t", std::nullopt}}));
    EXPECT_EQ(event_of_kind<LoginEvent>(R"({"type":"login","status":"failed","message":"not in the guild"})"),
              (LoginEvent{{LoginStatus::Failed, std::nullopt, "not in the guild"}}));
    // Both optionals are left out here, while the first login text sends "message" as null; the
    // results must not differ in how an empty field looks.
    EXPECT_EQ(event_of_kind<LoginEvent>(R"({"type":"login","status":"pending"})"),
              (LoginEvent{{LoginStatus::Pending, std::nullopt, std::nullopt}}));
}

// ---- Reading replies ----

TEST(ReadReplies, Manifest) {
    // Compares the whole reply at once, so a file in the wrong order or a field in the wrong
    // member fails. The second file has size 0, which is valid.
    const auto reply = decode_ok<ManifestResponse>(R"json({"name":"Alpha Test #2 (EU)","timestamp":1718000123,
        "manifest":{"command_line":"bin/game.exe -log","files":[
            {"path":"bin/game.exe","blake3":"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262","size":1048576},
            {"path":"init.txt","blake3":"0000000000000000000000000000000000000000000000000000000000000000","size":0}],
          "preserve":["saves/*","config.ini"]}})json");
    EXPECT_EQ(reply, (ManifestResponse{
                         "Alpha Test #2 (EU)", 1718000123,
                         {"bin/game.exe -log",
                          {{"bin/game.exe", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262", 1048576},
                           {"init.txt", "0000000000000000000000000000000000000000000000000000000000000000", 0}},
                          {"saves/*", "config.ini"}}}));

    // Leaving out "preserve" is allowed and gives an empty list.
    const auto without_preserve =
        decode_ok<ManifestResponse>(R"({"name":"A","timestamp":1,"manifest":{"command_line":"a.exe","files":[]}})");
    EXPECT_TRUE(without_preserve.manifest.preserve.empty());
}

// These replies are plain records without a "type", and two of them are arrays at the top level,
// so the decoder must take a vector as the root as well as an object.
TEST(ReadReplies, SmallReplies) {
    EXPECT_EQ(decode_ok<LoginStartResponse>(
                  R"({"poll_key":"k-81f2","authorize_url":"https://discord.com/oauth2/authorize?client_id=1&state=k-81f2"})"),
              (LoginStartResponse{"k-81f2", "https://discord.com/oauth2/authorize?client_id=1&state=k-81f2"}));
    EXPECT_EQ(decode_ok<SavePlaytestResponse>(R"({"slug":"alpha-test-2-eu"})"), (SavePlaytestResponse{"alpha-test-2-eu"}));
    EXPECT_EQ(decode_ok<std::vector<ReleaseInfo>>(
                  R"([{"id":160000001,"tag":"v1.4","name":"Version 1.4"},{"id":2,"tag":"v1.3","name":""}])"),
              (std::vector<ReleaseInfo>{{160000001, "v1.4", "Version 1.4"}, {2, "v1.3", ""}}));
    // The "url" member is unknown and ignored inside an array item just as in a root object.
    EXPECT_EQ(decode_ok<std::vector<AssetInfo>>(R"([{"id":170000002,"name":"game.zip","size":734003200,"url":"x"}])"),
              (std::vector<AssetInfo>{{170000002, "game.zip", 734003200}}));
    EXPECT_EQ(decode_ok<UpdateRequired>(
                  R"({"message":"This client is too old.","server_version":"20240610-120000-ab12cd3","download":"/download/brenmoor.exe"})"),
              (UpdateRequired{"This client is too old.", "20240610-120000-ab12cd3", "/download/brenmoor.exe"}));
    // The same fields as in a login event, but read as a plain record: no "type" is asked for
    // here.
    EXPECT_EQ(decode_ok<LoginResult>(R"({"status":"ok","session_token":"t"})"),
              (LoginResult{LoginStatus::Ok, "t", std::nullopt}));
}

// Checks both ends of the range, 0 and 2^64 - 1. The upper end fits no signed type, so it also
// shows that the number does not pass through one.
TEST(ReadReplies, U64Limits) {
    EXPECT_EQ(decode_ok<ReleaseInfo>(R"({"id":18446744073709551615,"tag":"t","name":"n"})").id, 18446744073709551615u);
    EXPECT_EQ(decode_ok<ReleaseInfo>(R"({"id":0,"tag":"t","name":"n"})").id, 0u);
    // A value built in code may hold a signed integer; a non-negative one is accepted.
    Json built = {{"id", 42}, {"tag", "t"}, {"name", "n"}};
    // Guards the point of this case: the literal 42 is an int and is stored as signed, while the
    // parser stores a non-negative number as unsigned. Without this check the test could pass
    // without reaching the signed path.
    ASSERT_TRUE(built["id"].is_number_integer());
    Result<ReleaseInfo> release = decode<ReleaseInfo>(built);
    ASSERT_TRUE(release.ok());
    EXPECT_EQ(release->id, 42u);
}

// Decodes the request records, which this format reads with the same rules as the replies: a null
// slug is an empty optional, and a given one is kept.
TEST(ReadRequests, WhatTheServerReceives) {
    const auto save = decode_ok<SavePlaytestRequest>(R"({"slug":null,"settings":{"name":"N","sources":[],"roles":["Guest"],
        "init":"","init_admin":"","command_line":"n.exe","admin_command_line":""}})");
    EXPECT_EQ(save.slug, std::nullopt);
    EXPECT_EQ(save.settings.roles, (std::vector<std::string>{"Guest"}));
    EXPECT_EQ(decode_ok<SavePlaytestRequest>(R"({"slug":"n","settings":{"name":"N","sources":[],"roles":[],
        "init":"","init_admin":"","command_line":"","admin_command_line":""}})").slug, "n");
    EXPECT_EQ(decode_ok<SetStateRequest>(R"({"state":"pending"})").state, PlaytestState::Pending);
    EXPECT_EQ(decode_ok<DiscordSettings>(R"({"bindings":[],"channels":[{"guild_id":1,"channel_id":2,"events":[]}]})"),
              (DiscordSettings{{}, {{1, 2, {}}}}));
}

// Decodes straight into a map keyed by path. The keys are compared exactly, so a lookup that
// differs only in case finds nothing.
TEST(SyncCache, ReadsAMapOfEntries) {
    const auto cache = decode_ok<std::unordered_map<std::string, CacheEntry>>(
        R"({"bin/game.exe":{"size":1048576,"mtime":1718000000,"blake3":"af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
            "Saves/A.sav":{"size":0,"mtime":0,"blake3":"00"}})");
    ASSERT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.at("bin/game.exe"),
              (CacheEntry{1048576, 1718000000, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"}));
    EXPECT_EQ(cache.at("Saves/A.sav"), (CacheEntry{0, 0, "00"}));
    EXPECT_EQ(cache.count("saves/a.sav"), 0u);
}

// Holds the two decoders to the same answer for each text: equal values where both succeed and
// equal messages where both fail. A new case needs no expected value, but a fault the two have in
// common would go unnoticed here.
TEST(SyncCache, ReadingMemberByMemberAgreesWithReadingTheWholeText) {
    using Cache = std::map<std::string, CacheEntry>;
    using Nested = std::map<std::string, std::vector<std::map<std::string, std::uint64_t>>>;
    // The first argument only carries the map type; its value is not used. That lets one generic
    // lambda serve both map types.
    const auto check = [](auto tag, std::string_view text) {
        using Map = decltype(tag);
        const Result<Map> whole = decode_text<Map>(text);
        const Result<Map> members = decode_map_text<Map>(text);
        // On a mismatch this leaves the lambda alone, so the loop carries on with the next text
        // and each disagreement is reported. It also makes sure that below both results hold a
        // value, or both an error.
        ASSERT_EQ(whole.ok(), members.ok()) << text;
        if (whole) {
            EXPECT_EQ(*whole, *members) << text;
        } else {
            // The path in the message counts too, so the member-by-member decoder must name the
            // entry in the same way as the other one.
            EXPECT_EQ(whole.error().text(), members.error().text()) << text;
        }
    };
    // Mixes good texts with bad ones. The third entry is two adjacent literals joined into one
    // text, with an escaped key and the largest 64-bit number. Further down are repeated keys and
    // fields, wrong types, roots that are not objects, a number too large for a double, a byte
    // that is not UTF-8 and an unclosed object.
    for (const std::string_view text : {
             R"({})",
             R"( { "a" : { "size" : 1 , "mtime" : 2 , "blake3" : "x" } } )",
             R"({"a":{"size":1,"mtime":2,"blake3":"x","extra":{"deep":[1,{"k":[true,null,1.5,"s",[]]}],"e":{}}},)"
             R"("b\u00e9\"":{"blake3":"y","mtime":0,"size":18446744073709551615}})",
             R"({"a":{"size":1,"mtime":2,"blake3":"x"},"a":{"size":3,"mtime":4,"blake3":"y"}})",  // last wins
             R"({"a":{"size":1,"size":5,"mtime":2,"blake3":"x","blake3":"z"}})",
             R"({"a":{"size":1}})",
             R"({"a":{"size":-1,"mtime":2,"blake3":"x"}})",
             R"({"a":{"size":1.0,"mtime":2,"blake3":"x"}})",
             R"({"a":[]})",
             R"({"a":{"size":1,"mtime":2,"blake3":"x"},"b":null})",
             "[]", "1", R"("x")", "null", "", "{", "{} {}", R"({"a":{"size":1e400}})", "{\"\xFF\":{}}",
             R"({"a":{"size":1,"mtime":2,"blake3":"x"})",
         }) {
        check(Cache{}, text);
    }
    // Here the map's values are lists of maps and not records. In the first text "y" is repeated
    // and ends as 3; the other two put an array where a map belongs and an object where a number
    // belongs, so the error lies two or more levels down.
    for (const std::string_view text : {
             R"({"a":[{"x":1},{"y":2,"y":3,"z":4}],"b":[],"c":[{}]})",
             R"({"a":[{"x":1},[2]]})",
             R"({"a":[{"x":{"y":1}}]})",
         }) {
        check(Nested{}, text);
    }
}

// ---- Writing ----

PlaytestSettings alpha_settings() {
    // Settings with both kinds of source and most strings filled, for the test of the written text
    // below.
    PlaytestSettings settings;
    settings.name = "Alpha Test #2 (EU)";
    settings.sources = {
        LocalSource{"/srv/builds/alpha", "", false, false},
        GithubReleaseSource{160000001, "v1.4", 170000002, "game.zip", "bin", true, "Game", "*.dll", false, true},
    };
    settings.roles = {"Guest", "Developer"};
    // The line break and the quotes must come out escaped, which the expected text shows as \n and
    // \".
    settings.init = "fullscreen=1\nlang=\"en\"";
    settings.init_admin = "";
    settings.init_developer = "dev=1";
    settings.command_line = "game.exe -log";
    settings.admin_command_line = "game.exe -admin";
    // Left empty on purpose: an empty string must still be written, not dropped.
    settings.developer_command_line = "";
    settings.preserve = "saves/*;config.ini";
    settings.exclude = "*.pdb";
    return settings;
}

// Compares the full text, so it fixes the order of the members, the absence of spaces and the
// place of "type" at the front of each source. The empty slug is written as null.
TEST(Write, SavePlaytestRequest) {
    EXPECT_EQ(encode_text(SavePlaytestRequest{std::nullopt, alpha_settings()}),
              R"json({"slug":null,"settings":{"name":"Alpha Test #2 (EU)","sources":[)json"
              R"json({"type":"local","path":"/srv/builds/alpha","mount":"","developers_only":false,"wait_for_open":false},)json"
              R"json({"type":"github_release","release_id":160000001,"release_tag":"v1.4","asset_id":170000002,)json"
              R"json("asset_name":"game.zip","mount":"bin","extract":true,"root":"Game","filter":"*.dll",)json"
              R"json("developers_only":false,"wait_for_open":true}],"roles":["Guest","Developer"],)json"
              R"json("init":"fullscreen=1\nlang=\"en\"","init_admin":"","init_developer":"dev=1",)json"
              R"json("command_line":"game.exe -log","admin_command_line":"game.exe -admin","developer_command_line":"",)json"
              R"json("preserve":"saves/*;config.ini","exclude":"*.pdb"}})json");

    // A default record writes each field too: empty strings as "" and empty lists as []. The slug
    // is given this time and is written as a string.
    PlaytestSettings empty;
    EXPECT_EQ(encode_text(SavePlaytestRequest{"alpha", empty}),
              R"({"slug":"alpha","settings":{"name":"","sources":[],"roles":[],"init":"","init_admin":"",)"
              R"("init_developer":"","command_line":"","admin_command_line":"","developer_command_line":"",)"
              R"("preserve":"","exclude":""}})");
}

// Enumerations are written by their lower-case names, the same spelling the reader accepts.
TEST(Write, SetStateAndDiscordSettings) {
    EXPECT_EQ(encode_text(SetStateRequest{PlaytestState::Open}), R"({"state":"open"})");
    EXPECT_EQ(encode_text(SetStateRequest{PlaytestState::Closed}), R"({"state":"closed"})");

    using E = AnnounceEvent;
    using M = AnnounceMode;
    // Uses the largest 64-bit id, which must be written with all its digits and neither as a
    // negative number nor with an exponent. The second channel has no events and must still write
    // an empty array.
    const DiscordSettings settings{
        {{"Administrator", 1100000000000000001u, 18446744073709551615u}, {"Played", 1, 2}},
        {{1100000000000000001u, 1300000000000000003u, {{E::PlaytestOpen, M::Alert}, {E::UserUnbanned, M::Message}}},
         {7, 8, {}}}};
    EXPECT_EQ(encode_text(settings),
              R"({"bindings":[{"role":"Administrator","guild_id":1100000000000000001,"role_id":18446744073709551615},)"
              R"({"role":"Played","guild_id":1,"role_id":2}],)"
              R"("channels":[{"guild_id":1100000000000000001,"channel_id":1300000000000000003,)"
              R"("events":[["playtest_open","alert"],["user_unbanned","message"]]},)"
              R"({"guild_id":7,"channel_id":8,"events":[]}]})");
}

// Checks one entry by itself and then a map of them.
TEST(Write, CacheEntries) {
    EXPECT_EQ(encode_text(CacheEntry{1048576, 1718000000, "af13"}), R"({"size":1048576,"mtime":1718000000,"blake3":"af13"})");
    // Listed with "b.txt" first, but std::map keeps its keys sorted, so "a/x.bin" is written first
    // and the expected text does not depend on insertion order.
    const std::map<std::string, CacheEntry> cache{{"b.txt", {2, 3, "bb"}}, {"a/x.bin", {0, 0, "aa"}}};
    EXPECT_EQ(encode_text(cache),
              R"({"a/x.bin":{"size":0,"mtime":0,"blake3":"aa"},"b.txt":{"size":2,"mtime":3,"blake3":"bb"}})");
    // An empty map must be an empty object; null would not decode as a map again.
    EXPECT_EQ(encode_text(std::map<std::string, CacheEntry>{}), "{}");
}

// Checks the leading "type" on events given as the variant. The tag belongs to the alternative, so
// no field of the record holds it.
TEST(Write, EventsCarryTheirTypeFirst) {
    // The login result's fields are written flat after the tag, without an object around them.
    EXPECT_EQ(encode_text(ServerEvent{LoginEvent{{LoginStatus::Ok, "tok", std::nullopt}}}),
              R"({"type":"login","status":"ok","session_token":"tok","message":null})");
    // Empty optionals are written as null and not left out, which the reader takes as equal.
    EXPECT_EQ(encode_text(ServerEvent{AccessEvent{}}), R"({"type":"access","role":null,"denied":null})");
    EXPECT_EQ(encode_text(ServerEvent{HelloEvent{"mira", 5, "Guest", std::nullopt}}),
              R"({"type":"hello","username":"mira","discord_id":5,"role":"Guest","denied":null})");
    EXPECT_EQ(encode_text(ServerEvent{PlaytestsEvent{}}), R"({"type":"playtests","list":[]})");
}

// Strings may hold any bytes, yet the written text must be valid JSON in UTF-8.
TEST(Write, TextIsEscapedAndInvalidUtf8Replaced) {
    EXPECT_EQ(encode_text(SavePlaytestResponse{"a\"b\\c\td\x01"}), R"({"slug":"a\"b\\c\td\u0001"})");
    EXPECT_EQ(encode_text(SavePlaytestResponse{"caf\xC3\xA9"}), "{\"slug\":\"caf\xC3\xA9\"}");
    // The lone byte FF is not valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD. The
    // letters around it stay, and encoding does not fail.
    EXPECT_EQ(encode_text(SavePlaytestResponse{"x\xFFy"}), "{\"slug\":\"x\xEF\xBF\xBDy\"}");
}

// Canonical texts: reading and writing again gives the same bytes, which pins the written
// field order of every record.
template <class T>
std::string rewrite(std::string_view text) {
    // A failed decode returns its message in place of the text, so the comparison with the
    // original fails and prints the reason.
    Result<T> decoded = decode_text<T>(text);
    if (!decoded) return "error: " + decoded.error().text();
    return encode_text(*decoded);
}

TEST(Write, CanonicalTextsRoundTrip) {
    // A plain function pointer hides the record type, so one table can hold cases for different
    // records.
    struct Case {
        std::string (*rewrite)(std::string_view);
        std::string_view text;
    };
    // A text here must name each field in list order and without spaces, with null for empty
    // optionals and defaults spelled out. Leaving out a defaulted field would decode, but the
    // writer would add it and the bytes would no longer match.
    const Case cases[] = {
        {rewrite<ServerEvent>,
         R"({"type":"hello","username":"mira","discord_id":18446744073709551615,"role":null,"denied":"banned"})"},
        {rewrite<ServerEvent>, R"({"type":"access","role":"Tester","denied":null})"},
        {rewrite<ServerEvent>,
         R"({"type":"playtests","list":[{"slug":"a","name":"A","state":"closed","build":"failed","timestamp":3}]})"},
        {rewrite<ServerEvent>,
         R"({"type":"admin_playtests","list":[{"slug":"a","state":"pending","build":"building","timestamp":3,)"
         R"("settings":{"name":"A","sources":[{"type":"local","path":"p","mount":"m","developers_only":true,"wait_for_open":false}],)"
         R"("roles":["Guest"],"init":"i","init_admin":"ia","init_developer":"id","command_line":"c",)"
         R"("admin_command_line":"ca","developer_command_line":"cd","preserve":"p","exclude":"e"},)"
         R"("error":"boom","files":[{"path":"a/b.txt","blake3":"ab","size":9}]},)"
         R"({"slug":"b","state":"open","build":"ready","timestamp":0,)"
         R"("settings":{"name":"B","sources":[],"roles":[],"init":"","init_admin":"","init_developer":"","command_line":"",)"
         R"("admin_command_line":"","developer_command_line":"","preserve":"","exclude":""},"error":null,"files":null}]})"},
        {rewrite<ServerEvent>,
         R"({"type":"progress","list":[{"slug":"a","build":"building","message":"m","error":"e",)"
         R"("sources":[{"label":"l","stage":"extracting","downloaded":1,"total":2,"files_done":3}]}]})"},
        {rewrite<ServerEvent>,
         R"({"type":"users","list":[{"discord_id":1,"username":"u","role":"Guest","banned":true,"super_admin":false,)"
         R"("logged_in":true,"online":false,"ip":"::1","first_seen":4,"last_seen":5}]})"},
        {rewrite<ServerEvent>,
         R"({"type":"discord","info":{"settings":{"bindings":[{"role":"Guest","guild_id":1,"role_id":2}],)"
         R"("channels":[{"guild_id":1,"channel_id":3,"events":[["build_finished","message"]]}]},)"
         R"("super_admin_id":9,"guilds":[{"id":1,"name":"g"}]}})"},
        {rewrite<ServerEvent>, R"({"type":"logged_out","reason":"bye"})"},
        {rewrite<ServerEvent>, R"({"type":"login","status":"failed","session_token":null,"message":"no"})"},
        {rewrite<ManifestResponse>,
         R"({"name":"A","timestamp":7,"manifest":{"command_line":"a.exe","files":[{"path":"a.exe","blake3":"ff","size":1}],"preserve":["s/*"]}})"},
        {rewrite<LoginStartResponse>, R"({"poll_key":"k","authorize_url":"https://x/y"})"},
        {rewrite<LoginResult>, R"({"status":"pending","session_token":null,"message":null})"},
        {rewrite<std::vector<ReleaseInfo>>, R"([{"id":1,"tag":"v1","name":"One"}])"},
        {rewrite<std::vector<AssetInfo>>, R"([{"id":2,"name":"a.zip","size":3}])"},
        {rewrite<UpdateRequired>, R"({"message":"m","server_version":"v","download":"/download/brenmoor.exe"})"},
        {rewrite<SavePlaytestResponse>, R"({"slug":"s"})"},
    };
    // The text is its own expected value, so a new case needs one string only.
    for (const auto& c : cases) {
        EXPECT_EQ(c.rewrite(c.text), c.text);
    }
}

// ---- Decoding errors ----

TEST(DecodeErrors, NameTheFieldAndItsPath) {
    // The same table form as for the round trips: error_of is decode_error for one record type,
    // and error is the complete message it must return.
    struct Case {
        std::string (*error_of)(std::string_view);
        std::string_view text;
        std::string_view error;
    };
    // A message reads from the outside in, one step for each field, item or entry. The nested
    // sources case goes through list item 0, then its settings, then source 2, and ends at the
    // missing "asset_id". A field of the wrong type is itself a step in the path, while a missing
    // one is named only at the end. Items count from 0.
    const Case cases[] = {
        // Required fields.
        {decode_error<PlaytestSettings>,
         R"({"name":"A","sources":[],"roles":[],"init":"","init_admin":"","command_line":""})",
         R"(missing field "admin_command_line")"},
        {decode_error<UserSummary>,
         R"({"discord_id":1,"username":"u","banned":false,"online":false,"ip":""})", R"(missing field "last_seen")"},
        {decode_error<ServerEvent>, R"({"type":"hello","discord_id":1})", R"(missing field "username")"},
        {decode_error<ServerEvent>, R"({"type":"login","session_token":"t"})", R"(missing field "status")"},
        {decode_error<ServerEvent>, R"({"type":"playtests"})", R"(missing field "list")"},
        {decode_error<ManifestResponse>, R"({"name":"A","timestamp":1,"manifest":{"command_line":"c"}})",
         R"(field "manifest": missing field "files")"},
        {decode_error<std::unordered_map<std::string, CacheEntry>>,
         R"({"a.txt":{"size":1,"mtime":2,"blake3":"x"},"b.txt":{"size":1,"blake3":"x"}})",
         R"(entry "b.txt": missing field "mtime")"},
        // Unsigned 64-bit integers.
        {decode_error<ServerEvent>, R"({"type":"hello","username":"u","discord_id":-1})",
         R"(field "discord_id": expected an unsigned 64-bit integer)"},
        {decode_error<ServerEvent>, R"({"type":"hello","username":"u","discord_id":1.5})",
         R"(field "discord_id": expected an unsigned 64-bit integer)"},
        {decode_error<ServerEvent>, R"({"type":"hello","username":"u","discord_id":1.0})",
         R"(field "discord_id": expected an unsigned 64-bit integer)"},
        {decode_error<ServerEvent>, R"({"type":"hello","username":"u","discord_id":18446744073709551616})",
         R"(field "discord_id": expected an unsigned 64-bit integer)"},
        {decode_error<ServerEvent>, R"({"type":"hello","username":"u","discord_id":"418236910592573441"})",
         R"(field "discord_id": expected an unsigned 64-bit integer)"},
        {decode_error<UserSummary>,
         R"({"discord_id":1,"username":"u","banned":false,"online":false,"ip":"","first_seen":-5,"last_seen":1})",
         R"(field "first_seen": expected an unsigned 64-bit integer)"},
        // Enumerations.
        {decode_error<SetStateRequest>, R"({"state":"Open"})", R"(field "state": unknown PlaytestState "Open")"},
        {decode_error<SetStateRequest>, R"({"state":"OPEN"})", R"(field "state": unknown PlaytestState "OPEN")"},
        {decode_error<SetStateRequest>, R"({"state":"opened"})", R"(field "state": unknown PlaytestState "opened")"},
        {decode_error<SetStateRequest>, R"({"state":2})", R"(field "state": expected a PlaytestState string)"},
        {decode_error<ServerEvent>, R"({"type":"login","status":"OK"})", R"(field "status": unknown LoginStatus "OK")"},
        // Wrong JSON types, including null where a value is required or defaulted.
        {decode_error<ServerEvent>, R"({"type":"logged_out","reason":null})", R"(field "reason": expected a string)"},
        {decode_error<ServerEvent>, R"({"type":"access","role":5})", R"(field "role": expected a string)"},
        {decode_error<ServerEvent>, R"({"type":"users","list":{}})", R"(field "list": expected an array)"},
        {decode_error<UserSummary>,
         R"({"discord_id":1,"username":"u","banned":0,"online":false,"ip":"","last_seen":1})",
         R"(field "banned": expected a boolean)"},
        {decode_error<ManifestResponse>, R"({"name":"A","timestamp":1,"manifest":{"command_line":"c","files":[],"preserve":null}})",
         R"(field "manifest": field "preserve": expected an array)"},
        {decode_error<ManifestResponse>, R"([])", R"(expected an object)"},
        {decode_error<std::vector<ReleaseInfo>>, R"({"id":1,"tag":"t","name":"n"})", R"(expected an array)"},
        {decode_error<std::vector<ReleaseInfo>>, R"([{"id":1,"tag":"t","name":"n"},{"id":2,"tag":"t"}])",
         R"(item 1: missing field "name")"},
        // Tags.
        {decode_error<ServerEvent>, R"({"type":"refresh"})", R"(unknown ServerEvent type "refresh")"},
        {decode_error<ServerEvent>, R"({"type":"Hello","username":"u","discord_id":1})", R"(unknown ServerEvent type "Hello")"},
        {decode_error<ServerEvent>, R"({"username":"u","discord_id":1})", R"(missing field "type")"},
        {decode_error<ServerEvent>, R"({"type":null})", R"(field "type": expected a string)"},
        {decode_error<ServerEvent>, R"("hello")", R"(expected an object)"},
        // One bad field deep inside loses the whole event, and the error shows the way there.
        {decode_error<ServerEvent>,
         R"({"type":"admin_playtests","list":[{"slug":"a","state":"open","build":"ready","timestamp":1,)"
         R"("settings":{"name":"A","roles":[],"init":"","init_admin":"","command_line":"","admin_command_line":"",)"
         R"("sources":[{"type":"local","path":"p"},{"type":"local","path":"q"},{"type":"github_release","release_id":1,)"
         R"("release_tag":"t","asset_name":"a.zip"}]}}]})",
         R"(field "list": item 0: field "settings": field "sources": item 2: missing field "asset_id")"},
        {decode_error<PlaytestSettings>,
         R"({"name":"A","roles":[],"init":"","init_admin":"","command_line":"","admin_command_line":"",)"
         R"("sources":[{"type":"Local","path":"p"}]})",
         R"(field "sources": item 0: unknown SourceConfig type "Local")"},
        {decode_error<PlaytestSettings>,
         R"({"name":"A","roles":[],"init":"","init_admin":"","command_line":"","admin_command_line":"",)"
         R"("sources":[{"path":"p"}]})",
         R"(field "sources": item 0: missing field "type")"},
        {decode_error<PlaytestSettings>,
         R"({"name":"A","roles":[],"init":"","init_admin":"","command_line":"","admin_command_line":"",)"
         R"("sources":[{"type":"local","path":"p","mount":null}]})",
         R"(field "sources": item 0: field "mount": expected a string)"},
        {decode_error<ServerEvent>, R"({"type":"playtests","list":[{"slug":"a","name":"A","state":"open","build":"done","timestamp":1}]})",
         R"(field "list": item 0: field "build": unknown BuildStatus "done")"},
        {decode_error<ServerEvent>,
         R"({"type":"admin_playtests","list":[{"slug":"a","state":"open","build":"ready","timestamp":1,"settings":{"name":"A",)"
         R"("sources":[],"roles":[],"init":"","init_admin":"","command_line":"","admin_command_line":""},"files":{}}]})",
         R"(field "list": item 0: field "files": expected an array)"},
        // Announcement pairs.
        {decode_error<AnnounceChannel>, R"({"guild_id":1,"channel_id":2,"events":[["playtest_open","ALERT"]]})",
         R"(field "events": item 0: unknown AnnounceMode "ALERT")"},
        {decode_error<AnnounceChannel>, R"({"guild_id":1,"channel_id":2,"events":[["playtest_open","alert","x"]]})",
         R"(field "events": item 0: expected a two-element array of event and mode)"},
        {decode_error<AnnounceChannel>, R"({"guild_id":1,"channel_id":2,"events":[{"playtest_open":"alert"}]})",
         R"(field "events": item 0: expected a two-element array of event and mode)"},
        {decode_error<AnnounceChannel>, R"({"guild_id":1,"channel_id":2,"events":[["opened","alert"]]})",
         R"(field "events": item 0: unknown AnnounceEvent "opened")"},
    };
    for (const auto& c : cases) {
        // The faulty text is added to the failure output, since two cases can share the same
        // message.
        EXPECT_EQ(c.error_of(c.text), c.error) << c.text;
    }
}

// Text that is not JSON at all fails in the parser, before any field is looked at, so the message
// has no path.
TEST(DecodeErrors, UnparsableTextCarriesTheParserMessage) {
    // Covers nothing at all, an unclosed object, a trailing comma, a cut-off word, a second value
    // after the first, and a number beyond the range of a double, which the parser also refuses.
    for (const std::string_view text : {"", "{", R"({"type":"access",})", "nul", "{} {}", "1e400"}) {
        Result<ServerEvent> event = decode_text<ServerEvent>(text);
        // Asserted because the next line reads the error, which a successful result does not have.
        ASSERT_FALSE(event.ok()) << text;
        // Looks only for the prefix that nlohmann's exceptions put on their messages; the rest is
        // the library's wording and may differ between its releases.
        EXPECT_NE(event.error().text().find("[json.exception."), std::string::npos) << event.error().text();
    }
}

TEST(DecodeErrors, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
    // Builds a text of exactly the given depth: the object is one level, so depth 64 gets 63
    // brackets. The depth must be at least 1, since 0 would wrap around in the unsigned
    // subtraction.
    const auto nested = [](std::size_t depth, std::string_view inner) {
        return R"({"type":"access","extra":)" + std::string(depth - 1, '[') + std::string(inner) +
               std::string(depth - 1, ']') + "}";
    };
    // Depth counts the outer object: 64 levels decode (the unknown member is ignored), 65 do not.
    EXPECT_TRUE(decode_text<ServerEvent>(nested(kMaxJsonDepth, "1")).ok());
    // One level too many, far too many, and a million brackets that are never closed. The last is
    // also a syntax error, so getting the depth message for it shows that the depth is checked
    // before the parser runs.
    for (const std::string& deep : {nested(kMaxJsonDepth + 1, "1"), nested(100'000, ""), std::string(1'000'000, '[')}) {
        const Result<ServerEvent> event = decode_text<ServerEvent>(deep);
        ASSERT_FALSE(event.ok());
        // The number is spelled out, so a change to kMaxJsonDepth must be followed here and in the
        // check below.
        EXPECT_EQ(event.error().text(), "JSON nested deeper than 64 levels");
        using Map = std::map<std::string, CacheEntry>;
        // The member-by-member decoder has to apply the same limit with the same words, even
        // though the root of these texts does not fit its map.
        const Result<Map> members = decode_map_text<Map>(deep);
        ASSERT_FALSE(members.ok());
        EXPECT_EQ(members.error().text(), "JSON nested deeper than 64 levels");
    }
    // Brackets inside strings, escaped quotes included, are text.
    const std::string in_text = R"({"type":"access","extra":"\"[[[[)" + std::string(200, '[') + R"("})";
    // The string holds 204 opening brackets after an escaped quote. A count that took that quote
    // for the end of the string would see them as nesting and refuse the text.
    EXPECT_TRUE(decode_text<ServerEvent>(in_text).ok());
}

}  // namespace
}  // namespace brenmoor
