// brenmoor-fixture: writes a dev server data folder's state.json from the typed fixture records,
// for the scripts that start a dev server of their own (the Windows stage, the soak, the
// benchmarks, the demo).
//
//   brenmoor-fixture state DIR [--users NAME,...] [--playtest SLUG [--name N] [--folder F]
//                    [--command C] [--preserve P] [--timestamp T] [--state S] [--roles R,...]]...
//   brenmoor-fixture demo DIR
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

using namespace brenmoor;
using namespace brenmoor::harness;

constexpr const char* kUsage =
    "usage: brenmoor-fixture state DIR [--users NAME,...] [--playtest SLUG [--name NAME]\n"
    "                        [--folder FOLDER] [--command LINE] [--preserve PATTERNS]\n"
    "                        [--timestamp SECONDS] [--state open|pending|closed]\n"
    "                        [--roles ROLE,...]]...\n"
    "       brenmoor-fixture demo DIR\n"
    "state: the five standard users (guest, dev, admin, nobody, outlaw) with their sessions, or\n"
    "those named; each playtest open to every role, built from the folder FOLDER (default SLUG)\n"
    "below DIR. demo: the demo's records; its release files must exist below DIR.\n";

// Splits at every comma and keeps empty parts: "Guest,Developer" gives two parts, "a,,b" gives
// three with an empty one in the middle, and an empty text gives one empty part. The result
// therefore has at least one element, which state_from_arguments relies on.
std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        // Without a further comma, the length is npos minus start, which substr cuts back to the
        // end of the text, so the last part needs no case of its own.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

// Sets one option of the playtest being described.
Status set_playtest_option(StoredPlaytest& p, const std::string& option, const std::string& value) {
    if (option == "--name") {
        p.settings.name = value;
    } else if (option == "--folder") {
        p.settings.sources = {LocalSource{value, "", false, false}};
    } else if (option == "--command") {
        p.settings.command_line = value;
    } else if (option == "--preserve") {
        p.settings.preserve = value;
    } else if (option == "--timestamp") {
        char* end = nullptr;
        p.timestamp = std::strtoull(value.c_str(), &end, 10);
        // strtoull leaves end at the first character it did not take, so "17x" is refused because
        // end points at the "x". The empty text needs its own test, as there end already points at
        // the terminating zero.
        if (value.empty() || *end != '\0') return make_error("--timestamp: not a number: " + value);
    } else if (option == "--state") {
        // The word goes through the JSON decoder for PlaytestState, so the accepted names are
        // defined there and not repeated here.
        Result<PlaytestState> state = decode<PlaytestState>(Json(value));
        if (!state) return context(Status(state.error()), "--state");
        p.state = *state;
    } else if (option == "--roles") {
        p.settings.roles = split_commas(value);
    } else {
        return make_error("unknown option " + option);
    }
    return Ok{};
}

// Reads the arguments as option and value pairs. A playtest option changes the playtest added
// last, so its place on the command line matters: in "--playtest a --name A --playtest b --name B"
// each name goes to the playtest before it. --users may stand anywhere, since it is applied after
// the loop, and a second one replaces the first.
Result<ServerState> state_from_arguments(const std::vector<std::string>& args) {
    ServerState state = minimal_records();
    std::vector<std::string> users;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return make_error(args[i] + " needs a value");
        const std::string& option = args[i];
        const std::string& value = args[i + 1];
        if (option == "--users") {
            users = split_commas(value);
        } else if (option == "--playtest") {
            // The slug also serves as name and folder until a later --name or --folder overwrites
            // it.
            state.playtests.push_back(local_playtest_record(value, value, value, "game.exe"));
        } else if (state.playtests.empty()) {
            return make_error(option + " comes before any --playtest");
        } else {
            Status set = set_playtest_option(state.playtests.back(), option, value);
            if (!set) return set.error();
        }
    }
    // An empty list means --users was not given, and all five standard users stay.
    if (users.empty()) return state;
    return only_users(std::move(state), users);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "brenmoor-fixture: %s\n", message.c_str());
    return 1;
}

}  // namespace

// Exits with 2 and the usage text when the command or folder is missing or the command is unknown,
// with 1 when building or writing the state fails, and with 0 once it is written.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || (args[0] != "state" && args[0] != "demo")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::filesystem::path dir = args[1];
    // Demo takes exactly the command and the folder; for state, everything after these two goes to
    // state_from_arguments.
    Result<ServerState> state =
        args[0] == "demo"
            ? (args.size() == 2 ? demo_records(dir, static_cast<std::uint64_t>(std::time(nullptr)))
                                : Result<ServerState>(make_error("demo takes no options")))
            : state_from_arguments({args.begin() + 2, args.end()});
    if (!state) return fail(state.error().text());
    Status written = write_state(dir, *state);
    if (!written) return fail(written.error().text());
    return 0;
}
