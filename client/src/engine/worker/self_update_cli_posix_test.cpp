// brenmoor-cli's update of the client beside it, run as a person would against the dev server, by
// a build that carries the team's key (a throwaway one made by the build): it installs only what
// the team signed.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "lib/files.hpp"
#include "testing/ed25519_signing.hpp"
#include "worker/update_signature.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using testing_support::make_signing_key;
using testing_support::sign_message;
using testing_support::sign_release;

struct UpdateRun {
    // Stays -1 when the command did not end by a normal exit, which no expected status equals.
    int status = -1;
    std::string out;
    std::string err;
};

UpdateRun run_update(const fs::path& app) {
    // The shell sets the working directory for the command alone. The output files go to the
    // parent folder, so they never appear among the files under test, and each run overwrites
    // those of the run before. The quotes keep a path with spaces whole, but the path must not
    // hold a single quote itself.
    const std::string command = "cd '" + app.string() + "' && ./brenmoor-cli update >../cli.out 2>../cli.err";
    const int raw = std::system(command.c_str());
    // std::system gives a wait status, not an exit code: on Linux an exit with 1 arrives as 256,
    // so the macros have to take it apart.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, harness::read_file(app / "../cli.out"),
            harness::read_file(app / "../cli.err")};
}

// One installed client goes through every refusal and then one accepted update. Each refusal must
// leave it unchanged, as the next case starts from the same files.
TEST(CommandLineUpdate, InstallsOnlyWhatTheTeamSigned) {
    harness::ScratchDir dir = harness::make_temp_dir("cli-update");
    const fs::path data = dir.path / "data";
    const fs::path app = dir.path / "app";
    const auto cli = read_whole_file(BRENMOOR_TEST_KEY_CLI_PATH);
    const auto team = read_whole_file(fs::path(BRENMOOR_TEST_UPDATE_KEY_DIR) / "private.pem");
    ASSERT_TRUE(cli.ok() && team.ok());
    const std::string installed = "MZ the installed client\n";
    const std::string update = "MZ the next client build\n" + std::string(300'000, 'x');
    std::string flipped = update;
    // Changes one bit in the middle and keeps the length. The case that serves these bytes expects
    // a signature refusal, so the checksum sent with them must match them: only the signature
    // tells the two builds apart.
    flipped[flipped.size() / 2] ^= 0x01;
    ASSERT_TRUE(harness::write_state(data, harness::minimal_records()).ok());
    harness::DevServerOptions options;
    options.data_dir = data;
    options.client_download = data / "client-download";
    ASSERT_TRUE(harness::write_file(data, "client-download", update).ok());
    auto server = harness::start_devserver(options);
    ASSERT_TRUE(server.ok()) << server.error().text();
    ASSERT_TRUE(harness::write_file(app, "brenmoor-cli", *cli).ok());
    fs::permissions(app / "brenmoor-cli", fs::perms::owner_all);
    ASSERT_TRUE(harness::write_file(app, "client.ini", "[client]\nserver_url=" + server->url + "\n").ok());

    // Has to run before "brenmoor" is written below, as it checks the refusal when there is no
    // client to replace.
    const UpdateRun without_client = run_update(app);
    EXPECT_EQ(without_client.status, 1);
    EXPECT_EQ(without_client.err, "Update failed: there is no " + (app / "brenmoor").string() + " to update\n");
    ASSERT_TRUE(harness::write_file(app, "brenmoor", installed).ok());
    fs::permissions(app / "brenmoor", fs::perms::owner_all);

    struct Case {
        const char* what;
        std::string served;
        std::optional<std::string> signature;
        std::string_view refusal;
    };
    // Names whichever platform the test does not run on, so that statement is properly signed by
    // the team but made for another purpose.
    const std::string other_platform = own_client_purpose() == "client-linux" ? "client-windows" : "client-linux";
    const Case refused[] = {
        {"unsigned", update, std::nullopt, kUnsignedUpdateText},
        {"signed by another key", update, sign_release(make_signing_key().private_pem, update), kBadSignatureText},
        {"a byte flipped after signing", flipped, sign_release(*team, update), kBadSignatureText},
        {"an older client, signed", update, sign_release(*team, update, std::string(own_client_purpose()), "20200101-000000-old"),
         kOlderUpdateText},
        {"another platform's client, signed", update, sign_release(*team, update, other_platform), kBadSignatureText},
        {"the release archive's statement", update, sign_release(*team, update, "package"), kBadSignatureText},
        {"a statement of other bytes", update, sign_release(*team, "MZ another build\n"), kBadSignatureText},
        {"the raw signature of the bytes", update, sign_message(*team, update), kBadSignatureText},
        {"a signature file far past a statement's size", update, std::string(300'000, 'a'), kBadSignatureText},
    };
    for (const Case& c : refused) {
        ASSERT_TRUE(harness::write_file(data, "client-download", c.served).ok());
        // Removes the statement of the case before; a case without a signature must find none on
        // the server.
        fs::remove(data / "client-download.sig");
        if (c.signature) {
            ASSERT_TRUE(harness::write_file(data, "client-download.sig", *c.signature).ok());
        }
        const UpdateRun run = run_update(app);
        EXPECT_EQ(run.status, 1) << c.what << ": " << run.out;
        // Compares the whole error output, so a refusal for the wrong reason or with extra text
        // fails too.
        EXPECT_EQ(run.err, "Update failed: " + std::string(c.refusal) + "\n") << c.what;
        EXPECT_EQ(harness::read_file(app / "brenmoor"), installed) << c.what << ": the client is unchanged";
        EXPECT_FALSE(fs::exists(app / "brenmoor.new")) << c.what;
    }

    // The statement as the release script writes it.
    ASSERT_TRUE(harness::write_file(data, "client-download", update).ok());
    // Adjacent string literals join the script and key paths into the command. The version lies
    // far in the future, so the update is not refused as older than the build under test.
    const std::string sign = "bash '" BRENMOOR_SIGN_RELEASE_SCRIPT "' '" BRENMOOR_TEST_UPDATE_KEY_DIR "/private.pem' '" +
                             (data / "client-download").string() + "' client-linux 29991231-235959-next";
    ASSERT_EQ(std::system(sign.c_str()), 0) << sign;
    // Byte equality can be asked for because Ed25519 is deterministic: the same key and message
    // give the same signature. The script's purpose and version must therefore match the defaults
    // of sign_release.
    EXPECT_EQ(harness::read_file(data / "client-download.sig"), sign_release(*team, update)) << "one format";
    const UpdateRun signed_run = run_update(app);
    EXPECT_EQ(signed_run.status, 0) << signed_run.err;
    // Only the end is compared, since other output may come before the final line.
    EXPECT_TRUE(signed_run.out.ends_with("Update installed: " + (app / "brenmoor").string() + " starts as the new client.\n"))
        << signed_run.out;
    EXPECT_EQ(harness::read_file(app / "brenmoor"), update);
    EXPECT_EQ(harness::read_file(app / "brenmoor.old"), installed) << "removed by the client's next start";
    // The tool replaces the client beside it and must leave its own file alone.
    EXPECT_EQ(harness::read_file(app / "brenmoor-cli"), *cli);
}

}  // namespace
}  // namespace brenmoor
