/*
 * Lays out source folders and release archives in a fresh temporary directory, builds playtests
 * from them and compares manifests, file maps, progress and error texts with exact expectations.
 * BuilderTest prepares one BuildInputs; a test writes files, changes the settings and calls
 * build(), which hands the inputs to build_playtest and gathers the progress in reports_.
 * ReleaseBuildTest adds a packed zip and a release record to the same inputs. Tests that loop over
 * cases keep one fixture, so input files, the work folder and reports_ carry over from one build
 * to the next. The index test calls hash_and_chunk_file directly, and the demo test loads its
 * inputs from generated data.
 */
#include "builder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/chunk_index.hpp"
#include "state.hpp"
#include "zip_fixture.hpp"

namespace brenmoor::devserver {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Reads the bytes unchanged, with no line-end translation. A file that cannot be opened reads as
// an empty string and raises no failure here, so compare the result with text that is not empty.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using harness::ArchiveEntry;

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves only this helper: the
// failure is recorded, but the calling test goes on.
void write_test_archive(const fs::path& path, const std::vector<ArchiveEntry>& entries) {
    const Status written = harness::write_archive(path, entries);
    ASSERT_TRUE(written.ok()) << written.error().text();
}

// Runs a shell command and returns what it printed on standard output.
std::string run_output(const std::string& command) {
    std::string out;
    // The exit status is not looked at. A command that is not installed prints nothing on standard
    // output, so the caller sees an empty string and its comparison fails there.
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    // fgets takes at most 255 characters and a terminator per call; a longer line arrives in
    // pieces that are joined again.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out;
}

// Keeps the order of the manifest, so an ElementsAre on the result checks the sorting too. The
// expected lists are in byte order, where capitals come before small letters: "Data/Level.MAP"
// before "readme.txt".
std::vector<std::string> paths_of(const RoleManifest& manifest) {
    std::vector<std::string> paths;
    for (const FileEntry& entry : manifest.files) paths.push_back(entry.path);
    return paths;
}

// The pointer leads into the manifest's own list and is valid only while that manifest lives
// unchanged. The path must match exactly, including letter case; otherwise the result is null.
const FileEntry* entry_for(const RoleManifest& manifest, const std::string& path) {
    for (const FileEntry& entry : manifest.files) {
        if (entry.path == path) return &entry;
    }
    return nullptr;
}

// Sets only the folder and the mount. Tests that need developers_only or wait_for_open set them on
// the returned value; the other fields keep their defaults.
LocalSource local(std::string path, std::string mount = "") {
    LocalSource source;
    source.path = std::move(path);
    source.mount = std::move(mount);
    return source;
}

// GoogleTest makes a new fixture object for each test, so no test sees the files, settings or
// reports of another.
class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string that ends in them. Afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "builder-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        inputs_.data_dir = root_ / "data";
        inputs_.work_dir = root_ / "work";
        // Only the data folder is created. The work folder is left to the build, which writes the
        // init files below it.
        fs::create_directories(inputs_.data_dir);
        inputs_.settings.name = "Test";
        inputs_.settings.command_line = "sh game.sh";
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links some tests
    // create do no harm to their targets.
    void TearDown() override { fs::remove_all(root_); }

    // Writes a file below the data folder, creating its parents.
    fs::path write(const std::string& relative, const std::string& content) {
        const fs::path file = inputs_.data_dir / relative;
        fs::create_directories(file.parent_path());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a build can read it.
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

    // Appends to reports_ without clearing it, so after several builds in one test the list holds
    // the reports of them all, the latest at the back.
    Result<PlaytestBuild> build() {
        return build_playtest(inputs_,
                              [this](const PlaytestProgress& p) { reports_.push_back(p); });
    }

    fs::path root_;
    BuildInputs inputs_;
    std::vector<PlaytestProgress> reports_;
};

TEST_F(BuilderTest, LaterSourceWinsAPathAndPathsKeepTheirCase) {
    write("base/Data/Level.MAP", "base level");
    write("base/readme.txt", "readme");
    write("patch/Data/Level.MAP", "patched level!");
    // Sources are laid over each other in list order. Both hold Data/Level.MAP, so the second one
    // wins that path, while readme.txt exists only in the first and stays.
    inputs_.settings.sources = {local("base"), local("patch")};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    const RoleBuild& guest = result->roles.at("Guest");
    EXPECT_THAT(paths_of(guest.manifest), ElementsAre("Data/Level.MAP", "readme.txt"));
    // The file map leads from the path inside the playtest to the file on disk, here the source
    // file itself and not a copy in the work folder.
    EXPECT_EQ(guest.files.at("Data/Level.MAP"), inputs_.data_dir / "patch/Data/Level.MAP");
    // "patched level!" has 14 bytes and "base level" has 10, so the size in the manifest shows
    // that it describes the winning file.
    EXPECT_EQ(entry_for(guest.manifest, "Data/Level.MAP")->size, 14u);
    EXPECT_EQ(guest.files.at("readme.txt"), inputs_.data_dir / "base/readme.txt");
}

TEST_F(BuilderTest, MountPointIsNormalised) {
    write("game/sub/x.bin", "x");
    // Surrounding blanks, the outer slashes and the doubled slash all go: " /Data//Maps/ " becomes
    // "Data/Maps". The path below the source folder follows, so game/sub/x.bin is listed as
    // Data/Maps/sub/x.bin, without "game".
    inputs_.settings.sources = {local("game", " /Data//Maps/ ")};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_THAT(paths_of(result->roles.at("Guest").manifest), ElementsAre("Data/Maps/sub/x.bin"));
}

// A local source names a folder inside the data folder, never anything else on the machine.
TEST_F(BuilderTest, ASourceFolderOutsideTheDataFolderIsRefused) {
    const fs::path outside = root_ / "elsewhere";
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "sub/x.bin") << "x";
    // The folder game has to exist for game/../../elsewhere to lead to a real folder. That way the
    // refusal cannot come from a folder that is not there.
    write("game/a.txt", "a");
    // This link lies inside the data folder by name but leads out of it. Comparing the text of the
    // path would accept it; only resolving the link shows where it ends.
    fs::create_directory_symlink(outside, inputs_.data_dir / "linked");
    struct Case {
        std::string path;
        std::string error;
    };
    // Absolute paths and ".." are refused with a reason in the text. The two paths through the
    // link contain neither, so their message states only that the folder is not inside.
    const std::vector<Case> cases = {
        {outside.string(), "folder " + outside.string() + " is not inside the data folder: give a path relative to it"},
        {"../elsewhere", "folder ../elsewhere is not inside the data folder: \"..\" is not allowed"},
        {"game/../../elsewhere", "folder game/../../elsewhere is not inside the data folder: \"..\" is not allowed"},
        {"linked", "folder linked is not inside the data folder"},
        {"linked/sub", "folder linked/sub is not inside the data folder"},
    };
    for (const Case& c : cases) {
        inputs_.settings.sources = {local(c.path)};
        Result<PlaytestBuild> result = build();
        ASSERT_FALSE(result) << c.path;
        // Sources are numbered from 1 in messages, and the label repeats the path as it was typed.
        EXPECT_EQ(result.error().text(), "source 1 (Local: " + c.path + "): " + c.error);
    }
}

TEST_F(BuilderTest, ExcludePatternsApplyToThePathInsideThePlaytest) {
    write("game/Bin/Game.PDB", "symbols");
    write("game/Bin/Game.exe", "exe");
    write("game/y.sym", "sym");
    write("extra/x.sym", "sym");
    // One folder is mounted under two names, so only the mounted path can explain why one copy is
    // dropped and the other kept.
    inputs_.settings.sources = {local("game"), local("extra", "symbols"),
                                local("extra", "symbolsx")};
    inputs_.settings.exclude = "*.pdb\nsymbols/*";

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_THAT(paths_of(result->roles.at("Administrator").manifest),
                ElementsAre("Bin/Game.exe", "symbolsx/x.sym", "y.sym"));
}

TEST_F(BuilderTest, SymbolicLinksAndOtherNonRegularFilesAreSkipped) {
    write("game/real.txt", "real");
    write("outside/secret.txt", "secret");
    // The target lies inside the data folder, so the link is skipped for being a link and not for
    // leading outside. The linked folder is not entered either, and the empty folder gives no
    // entry because a manifest lists files only.
    fs::create_symlink(inputs_.data_dir / "outside/secret.txt", inputs_.data_dir / "game/link.txt");
    fs::create_directory_symlink(inputs_.data_dir / "outside", inputs_.data_dir / "game/linkdir");
    fs::create_directories(inputs_.data_dir / "game/empty");
    inputs_.settings.sources = {local("game")};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_THAT(paths_of(result->roles.at("Guest").manifest), ElementsAre("real.txt"));
}

// What one role may receive in one state. The file a.txt needs no column, since its source has no
// restriction and each case expects it.
struct AccessCase {
    PlaytestState state;
    std::string role;
    bool gets_developer_files;
    bool gets_waiting_files;
};

TEST_F(BuilderTest, DevelopersOnlyAndWaitForOpenFollowRoleAndState) {
    write("common/a.txt", "a");
    write("dev/tools.txt", "tools");
    write("late/content.txt", "content");
    LocalSource dev = local("dev");
    dev.developers_only = true;
    LocalSource late = local("late");
    late.wait_for_open = true;
    inputs_.settings.sources = {local("common"), dev, late};

    // The two flags work separately. Files for developers never reach a Guest, whatever the state;
    // waiting files reach a Guest only in Open, while the cases for Developer and Administrator
    // have them in the earlier states too.
    const std::vector<AccessCase> cases = {
        {PlaytestState::Closed, "Guest", false, false},
        {PlaytestState::Pending, "Guest", false, false},
        {PlaytestState::Open, "Guest", false, true},
        {PlaytestState::Closed, "Developer", true, true},
        {PlaytestState::Pending, "Administrator", true, true},
        {PlaytestState::Open, "Developer", true, true},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.role + " in state " + std::to_string(static_cast<int>(c.state)));
        // Only the state changes between builds. A build makes the manifests of all roles at once,
        // and the case then picks the one it is about.
        inputs_.state = c.state;
        Result<PlaytestBuild> result = build();
        ASSERT_TRUE(result) << result.error().text();
        const RoleBuild& role = result->roles.at(c.role);
        EXPECT_TRUE(role.files.contains("a.txt"));
        EXPECT_EQ(role.files.contains("tools.txt"), c.gets_developer_files);
        EXPECT_EQ(role.files.contains("content.txt"), c.gets_waiting_files);
        // The admin list holds every file of any role.
        EXPECT_EQ(result->all_files.size(), 3u);
    }
}

// The override is worked out per role: a source the role may not have is left out before the
// layers are merged. Were the layers merged first, the developer file would win and a Guest would
// end up with no config.ini at all.
TEST_F(BuilderTest, AGuestKeepsTheSharedFileThatADeveloperSourceOverrides) {
    write("common/config.ini", "guest");
    write("dev/config.ini", "developer");
    LocalSource dev = local("dev");
    dev.developers_only = true;
    inputs_.settings.sources = {local("common"), dev};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->roles.at("Guest").files.at("config.ini"),
              inputs_.data_dir / "common/config.ini");
    EXPECT_EQ(result->roles.at("Developer").files.at("config.ini"),
              inputs_.data_dir / "dev/config.ini");
    // The path appears once although two different files stand behind it. The size tells which one
    // is listed: "developer" has 9 bytes, "guest" has 5.
    ASSERT_EQ(result->all_files.size(), 1u);
    EXPECT_EQ(result->all_files[0].size, 9u);  // the Administrator's file
}

TEST_F(BuilderTest, CommandLineInitTextAndPreservePerRole) {
    write("game/game.sh", "echo hi\n");
    inputs_.settings.sources = {local("game")};
    inputs_.settings.command_line = "sh game.sh";
    // The trailing blank is kept in the Administrator's command line. The developer line below
    // consists of blanks only and counts as not set, so that role falls back to the general one.
    inputs_.settings.admin_command_line = "sh game.sh -admin ";
    inputs_.settings.developer_command_line = "  ";
    inputs_.settings.init = "fov=90\n";
    inputs_.settings.init_developer = "debug=1\n";
    // An empty role text falls back to the general init text, so the Administrator gets "fov=90\n"
    // and not an empty file.
    inputs_.settings.init_admin = "";
    inputs_.settings.preserve = "./Saves/;*.LOG\n\n  \\Config\\user.ini  ";

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    struct Expected {
        std::string role, command_line, init;
    };
    const std::vector<Expected> expected = {
        {"Guest", "sh game.sh", "fov=90\n"},
        {"Developer", "sh game.sh", "debug=1\n"},
        {"Administrator", "sh game.sh -admin ", "fov=90\n"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.role);
        const RoleBuild& role = result->roles.at(e.role);
        EXPECT_EQ(role.manifest.command_line, e.command_line);
        EXPECT_THAT(paths_of(role.manifest), ElementsAre("game.sh", "init.txt"));
        EXPECT_EQ(read_text(role.files.at("init.txt")), e.init);
        // The manifest entry describes the generated text of this very role: 7 bytes for
        // "fov=90\n", 8 for "debug=1\n".
        EXPECT_EQ(entry_for(role.manifest, "init.txt")->size, e.init.size());
        EXPECT_THAT(role.manifest.preserve, ElementsAre("saves", "*.log", "config/user.ini"));
        // The init files are written to the work folder and not to the data folder, so a build
        // leaves the sources unchanged.
        EXPECT_TRUE(role.files.at("init.txt").string().starts_with(inputs_.work_dir.string()));
    }
}

TEST_F(BuilderTest, ABlankInitTextAddsNoInitFileAndASourceInitFileStays) {
    write("game/init.txt", "from the source");
    inputs_.settings.sources = {local("game")};
    // Blanks and line breaks alone count as no text. Treating them as a text would hide the
    // source's own init.txt behind a blank file.
    inputs_.settings.init = " \n";

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->roles.at("Guest").files.at("init.txt"), inputs_.data_dir / "game/init.txt");

    write("other/x.txt", "x");
    inputs_.settings.sources = {local("other")};
    // Builds again with the same work folder. The first source is no longer in the list, so its
    // init.txt must not reappear, and an empty preserve setting must give an empty list and not
    // one blank pattern.
    result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_THAT(paths_of(result->roles.at("Guest").manifest), ElementsAre("x.txt"));
    EXPECT_THAT(result->roles.at("Guest").manifest.preserve, IsEmpty());
}

TEST_F(BuilderTest, AnInitTextReplacesASourceInitFile) {
    write("game/init.txt", "from the source");
    inputs_.settings.sources = {local("game")};
    // The init text is applied on top of the sources, so it takes the path init.txt even when a
    // source already holds it.
    inputs_.settings.init = "chosen";

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(read_text(result->roles.at("Guest").files.at("init.txt")), "chosen");
}

TEST_F(BuilderTest, DigestsMatchTheReferenceTool) {
    std::string content;
    // A run of 23 letters repeated up to 200,000 bytes. BLAKE3 hashes in chunks of 1024 bytes and
    // joins them in a tree; since 23 does not divide 1024, neighbouring chunks differ and a mix-up
    // in their order would show.
    for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 23);
    const fs::path file = write("game/data.bin", content);
    inputs_.settings.sources = {local("game")};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    const FileEntry* entry = entry_for(result->roles.at("Guest").manifest, "data.bin");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, 200000u);
    // b3sum ends its line with a line break, hence the added "\n", and --no-names leaves the
    // digest alone on the line. Without the tool the output is empty and the comparison fails.
    EXPECT_EQ(entry->blake3 + "\n", run_output("b3sum --no-names '" + file.string() + "'"));
    // With one file and no role differences, the admin list must hold exactly the entry of the
    // Guest manifest, digest included.
    EXPECT_EQ(result->all_files, std::vector<FileEntry>{*entry});
}

// A zip archive's index is cut around its members; another file's is not, nor that of a file that
// starts like an archive but is signatures throughout (its member cuts would be too many).
TEST_F(BuilderTest, AZipArchiveIsIndexedAroundItsMembers) {
    std::vector<harness::ZipMember> members;
    // A hundred members of 20,000 bytes, each filled with its own number as a byte value, so no
    // two members have the same content.
    for (int i = 0; i < 100; ++i) members.push_back({"m" + std::to_string(i), std::string(20'000, static_cast<char>(i))});
    // These four bytes open a member's header in a zip file. Repeated up to 2 MiB they give
    // 524,288 apparent member starts with no member behind them.
    std::string signatures;
    while (signatures.size() < (2 << 20)) signatures += "PK\x03\x04";
    struct Case {
        const char* what;
        std::string bytes;
        bool zip_members;
    };
    const std::vector<Case> cases = {
        {"an archive", harness::zip_archive(members, 0x5a210000), true},
        {"other bytes", std::string(2 << 20, 'x'), false},
        {"signatures throughout", signatures, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case overwrites the same file and hashes it directly, without a build. The file
        // name is the same throughout, so only the bytes can decide how the index is cut.
        const auto hashed = hash_and_chunk_file(write("game/file.bin", c.bytes));
        ASSERT_TRUE(hashed) << hashed.error().text();
        ASSERT_TRUE(hashed->chunk_index);
        const auto index = decode_chunk_index(*hashed->chunk_index);
        ASSERT_TRUE(index) << index.error().text();
        // The flag in the decoded index records which way of cutting was used. The file size must
        // be right in either case, so falling back to ordinary cuts still covers the whole file.
        EXPECT_EQ(index->params.zip_members, c.zip_members);
        EXPECT_EQ(index->file_size, c.bytes.size());
    }
}

TEST_F(BuilderTest, BuildErrorsNameTheSource) {
    write("game/a.txt", "a");
    write("odd/a:b.txt", "colon");
    // The byte e9 alone is not valid UTF-8, though a Linux file system accepts it in a name. The
    // error shows U+FFFD in its place, which keeps the message itself valid.
    write("latin1/caf\xe9.txt", "not UTF-8");
    write("device/bin/aux.dll", "a device name on Windows");
    write("dotted/notes.", "a name Windows cuts");
    write("cased/Readme.txt", "one");
    write("cased/README.TXT", "the same file on Windows");
    struct ErrorCase {
        SourceConfig source;
        std::string error;
    };
    // The label adds the mount as typed, with an arrow and a closing slash, only if there is one.
    // The last case has no source in front: a clash of letter case is a matter of the merged list,
    // whose files may come from different sources. README.TXT sorts before Readme.txt, and the
    // later one is named.
    const std::vector<ErrorCase> cases = {
        {local("game", "../x"),
         "source 1 (Local: game → ../x/): mount point: invalid mount point component: '..'"},
        {local("game", "C:/x"),
         "source 1 (Local: game → C:/x/): mount point: invalid mount point component: 'C:'"},
        {local("odd"), "source 1 (Local: odd): unsafe file path: a:b.txt"},
        {local("latin1", "Docs"),
         "source 1 (Local: latin1 \u2192 Docs/): file path is not valid UTF-8: Docs/caf\ufffd.txt"},
        {local("missing"), "source 1 (Local: missing): reading " +
                               (inputs_.data_dir / "missing").string() + ": not a folder"},
        {local(" "), "source 1 (Local:  ): no folder given"},
        {local("device"), "source 1 (Local: device): unsafe file path: bin/aux.dll"},
        {local("dotted"), "source 1 (Local: dotted): unsafe file path: notes."},
        {local("cased"), "file path differs from another only in letter case: Readme.txt"},
    };
    for (const ErrorCase& c : cases) {
        // A single source per build keeps the number in the message at 1 and lets no earlier
        // source fail first.
        inputs_.settings.sources = {c.source};
        Result<PlaytestBuild> result = build();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
}

TEST_F(BuilderTest, ProgressEndsWithTheHashingCount) {
    write("game/a.txt", "a");
    write("game/b.txt", "b");
    inputs_.settings.sources = {local("game")};
    inputs_.settings.init = "x";

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    ASSERT_FALSE(reports_.empty());
    // a.txt, b.txt and one init file per role.
    EXPECT_EQ(reports_.back().message, "hashing 5/5 files");
    // The last report still says Building: the callback tells of the work, and success is known
    // from the returned result alone.
    EXPECT_EQ(reports_.back().build, BuildStatus::Building);
    ASSERT_EQ(reports_.back().sources.size(), 1u);
    EXPECT_EQ(reports_.back().sources[0].label, "Local: game");
    EXPECT_EQ(reports_.back().sources[0].stage, "done");
    // The source counts its own two files only. The three init files belong to no source and
    // appear just in the hashing total, 2 + 3 = 5.
    EXPECT_EQ(reports_.back().sources[0].files_done, 2u);
}

// Role names are compared exactly, including letter case. Anything else, "administrator" and the
// empty name among them, falls to the role with the fewest files, so a misspelt role cannot gain
// access.
TEST(ManifestRole, UnknownRolesReceiveTheGuestManifest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Guest", "Guest"},         {"Developer", "Developer"}, {"Administrator", "Administrator"},
        {"administrator", "Guest"}, {"Tester", "Guest"},        {"", "Guest"},
    };
    for (const auto& [role, expected] : cases) EXPECT_EQ(manifest_role(role), expected) << role;
}

// ---- GitHub release fixtures ----

class ReleaseBuildTest : public BuilderTest {
protected:
    // The base set-up has to run first, since it creates the folder that root_ names and the
    // archive is staged below it.
    void SetUp() override {
        BuilderTest::SetUp();
        // An archive with a root folder, a file outside it and files the filter drops.
        const fs::path staging = root_ / "staging";
        for (const char* file : {"Game/bin/x.dll", "Game/bin/x.pdb", "Game/game.sh",
                                 "Game/docs/manual.txt", "Other/y.txt"}) {
            fs::create_directories((staging / file).parent_path());
            std::ofstream(staging / file) << "content of " << file;
        }
        const fs::path zip = root_ / "release/game.zip";
        fs::create_directories(zip.parent_path());
        // zip runs inside the staging folder so that the stored names start with Game/ and Other/
        // and not with the temporary path. The extraction tests depend on these names.
        ASSERT_EQ(std::system(
                      ("cd '" + staging.string() + "' && zip -qr '" + zip.string() + "' Game Other")
                          .c_str()),
                  0);
        std::ofstream(root_ / "release/notes.7z") << "not really an archive";

        ReleaseFixture release;
        release.info = {42, "v1.0", "First"};
        // An asset is an id, a name and a size, followed by the file that stands in for its
        // download. The size is taken from the packed file because the progress test compares
        // against it.
        release.assets.push_back({{7, "game.zip", fs::file_size(zip)}, zip});
        release.assets.push_back({{8, "notes.7z", 21}, root_ / "release/notes.7z"});
        // Shares the file of asset 8 under a name that ends in .txt. Its 21 bytes are the length
        // of the text written above.
        release.assets.push_back({{9, "notes.txt", 21}, root_ / "release/notes.7z"});
        inputs_.releases = {release};
    }

    // Refers to the fixture's release 42 but takes any id and name, so a test can ask for an asset
    // that the release does not have.
    static GithubReleaseSource asset(std::uint64_t id, std::string name) {
        GithubReleaseSource source;
        source.release_id = 42;
        source.release_tag = "v1.0";
        source.asset_id = id;
        source.asset_name = std::move(name);
        return source;
    }
};

TEST_F(ReleaseBuildTest, AnAssetWithoutExtractionIsServedAsOneFile) {
    GithubReleaseSource source = asset(7, "game.zip");
    // The asset's name becomes the file name below the mount: downloads/game.zip.
    source.mount = "downloads";
    inputs_.settings.sources = {source};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    const RoleBuild& guest = result->roles.at("Guest");
    EXPECT_THAT(paths_of(guest.manifest), ElementsAre("downloads/game.zip"));
    EXPECT_EQ(read_text(guest.files.at("downloads/game.zip")),
              read_text(root_ / "release/game.zip"));

    const std::uint64_t size = fs::file_size(root_ / "release/game.zip");
    // How many reports a download makes is left open. One report in which both the downloaded and
    // the total bytes equal the real size is enough.
    bool saw_complete_download = false;
    for (const PlaytestProgress& report : reports_) {
        const SourceProgress& p = report.sources.at(0);
        if (p.stage == "downloading" && p.downloaded == size && p.total == size) {
            saw_complete_download = true;
        }
    }
    EXPECT_TRUE(saw_complete_download);
}

TEST_F(ReleaseBuildTest, ExtractionHonoursRootAndFilter) {
    GithubReleaseSource source = asset(7, "game.zip");
    source.extract = true;
    // The root is normalised like a mount, so "/Game/" means Game. Entries outside it are dropped
    // and the prefix is cut off: Other/y.txt goes, Game/bin/x.dll becomes bin/x.dll.
    source.root = "/Game/";
    source.filter = "bin/*.dll\n*.sh";
    source.mount = "app";
    inputs_.settings.sources = {source};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    const RoleBuild& guest = result->roles.at("Guest");
    EXPECT_THAT(paths_of(guest.manifest), ElementsAre("app/bin/x.dll", "app/game.sh"));
    EXPECT_EQ(read_text(guest.files.at("app/bin/x.dll")), "content of Game/bin/x.dll");

    bool saw_extraction = false;
    for (const PlaytestProgress& report : reports_) {
        const SourceProgress& p = report.sources.at(0);
        // Five is the number of files in the whole archive. Progress counts them before root and
        // filter reduce the result to two.
        if (p.stage == "extracting" && p.files_done == 5) saw_extraction = true;
    }
    EXPECT_TRUE(saw_extraction);
}

TEST_F(ReleaseBuildTest, ExtractionWithoutRootOrFilterTakesTheWholeArchive) {
    GithubReleaseSource source = asset(7, "game.zip");
    source.extract = true;
    inputs_.settings.sources = {source};
    // The playtest's exclude setting also applies to extracted files. Of the five files only
    // Game/bin/x.pdb is dropped, and Game/ stays in the paths because no root is set.
    inputs_.settings.exclude = "*.pdb";

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_THAT(
        paths_of(result->roles.at("Guest").manifest),
        ElementsAre("Game/bin/x.dll", "Game/docs/manual.txt", "Game/game.sh", "Other/y.txt"));
}

TEST_F(ReleaseBuildTest, ReleaseErrorsNameTheSource) {
    GithubReleaseSource text = asset(9, "notes.txt");
    text.extract = true;
    GithubReleaseSource bad_root = asset(7, "game.zip");
    bad_root.extract = true;
    bad_root.root = "a/../b";
    GithubReleaseSource unknown_release = asset(7, "game.zip");
    unknown_release.release_id = 43;
    struct ErrorCase {
        GithubReleaseSource source;
        std::string error;
    };
    // The name's ending decides whether an asset can be unpacked. In the last case id 7 exists,
    // but the name is to become a path in the playtest, and ".." is not a usable one.
    const std::vector<ErrorCase> cases = {
        {text,
         "source 1 (GitHub: v1.0 / notes.txt (extracted)): extraction of notes.txt is not "
         "supported: only .zip and .7z assets unpack"},
        {bad_root,
         "source 1 (GitHub: v1.0 / game.zip (extracted, root: a/../b)): archive root: invalid "
         "mount point component: '..'"},
        {asset(19, "gone.zip"), "source 1 (GitHub: v1.0 / gone.zip): release v1.0 has no asset 19"},
        {unknown_release, "source 1 (GitHub: v1.0 / game.zip): no release 43 (v1.0)"},
        {asset(7, ".."), "source 1 (GitHub: v1.0 / ..): unsafe file path: .."},
    };
    for (const ErrorCase& c : cases) {
        inputs_.settings.sources = {c.source};
        Result<PlaytestBuild> result = build();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error);
    }
}

TEST_F(ReleaseBuildTest, A7zArchiveUnpacksLikeAZip) {
    write_test_archive(root_ / "release/game.7z", {{"Game/bin/x.dll", "dll", ""},
                                                   {"Game/bin/x.pdb", "pdb", ""},
                                                   {"Game/game.sh", "sh", ""},
                                                   {"Other/y.txt", "y", ""}});
    // Id 10 is not taken by the fixture's assets. The size is read after the archive is written,
    // so it matches the file.
    inputs_.releases[0].assets.push_back({{10, "game.7z", fs::file_size(root_ / "release/game.7z")},
                                          root_ / "release/game.7z"});
    GithubReleaseSource source = asset(10, "game.7z");
    source.extract = true;
    source.root = "Game";
    source.filter = "bin/*.dll\n*.sh";
    inputs_.settings.sources = {source};

    Result<PlaytestBuild> result = build();
    ASSERT_TRUE(result) << result.error().text();
    const RoleBuild& guest = result->roles.at("Guest");
    EXPECT_THAT(paths_of(guest.manifest), ElementsAre("bin/x.dll", "game.sh"));
    EXPECT_EQ(read_text(guest.files.at("bin/x.dll")), "dll");
}

TEST_F(ReleaseBuildTest, EntriesThatWouldLandOutsideFailTheBuildNamingThem) {
    struct Case {
        const char* archive;
        ArchiveEntry entry;
        std::string error;
    };
    // The third field of an entry is a link target, read from the folder the link lies in: from
    // Game, "../../x" climbs one level above the archive. "C:/x" counts as absolute although it is
    // an ordinary relative name on Linux.
    const std::vector<Case> cases = {
        {"climb.zip", {"../x", "escaped", ""}, "archive entry \"../x\": a \"..\" component"},
        {"inner-climb.7z", {"Game/../../x", "escaped", ""}, "archive entry \"Game/../../x\": a \"..\" component"},
        {"absolute.zip", {"/tmp/x", "escaped", ""}, "archive entry \"/tmp/x\": an absolute name"},
        {"drive.zip", {"C:/x", "escaped", ""}, "archive entry \"C:/x\": an absolute name"},
        {"link.zip", {"Game/out", "", "../../x"}, "archive entry \"Game/out\": a link pointing outside the archive"},
        {"absolute-link.7z", {"out", "", "/etc/passwd"}, "archive entry \"out\": a link pointing outside the archive"},
    };
    std::uint64_t id = 100;
    for (const Case& c : cases) {
        const fs::path file = root_ / "release" / c.archive;
        // A harmless entry comes first, so one good entry does not let the archive through.
        write_test_archive(file, {{"Game/ok.txt", "fine", ""}, c.entry});
        // The id is raised before use, so the cases get 101, 102 and so on, and asset(id, ...)
        // below asks for the entry just added.
        inputs_.releases[0].assets.push_back({{++id, c.archive, fs::file_size(file)}, file});
        GithubReleaseSource source = asset(id, c.archive);
        source.extract = true;
        inputs_.settings.sources = {source};

        Result<PlaytestBuild> result = build();
        ASSERT_FALSE(result) << c.archive;
        EXPECT_THAT(result.error().text(), ::testing::EndsWith("extracting " + std::string(c.archive) + ": " + c.error));
        // The error alone would not prove that nothing was written. These are places above or at
        // the top of the unpacking folder where "../x" or "Game/../../x" could have landed.
        EXPECT_FALSE(fs::exists(inputs_.work_dir / "x")) << c.archive;
        EXPECT_FALSE(fs::exists(inputs_.work_dir / "source-1" / "x")) << c.archive;
        EXPECT_FALSE(fs::exists(root_ / "x")) << c.archive;
    }
}

TEST_F(ReleaseBuildTest, AnArchiveThatUnpacksPastTheBoundFailsTheBuild) {
    // 4 MiB of zeros pack into a few KiB.
    write_test_archive(root_ / "release/bomb.zip", {{"a.bin", std::string(1 << 20, '\0'), ""},
                                                    {"b.bin", std::string(3 << 20, '\0'), ""}});
    inputs_.releases[0].assets.push_back({{11, "bomb.zip", fs::file_size(root_ / "release/bomb.zip")},
                                          root_ / "release/bomb.zip"});
    // The bound is 2 MiB, or 2,097,152 bytes of unpacked data. a.bin has 1 MiB and fits; b.bin
    // brings the total to 4 MiB, so it is the entry named in the error.
    inputs_.extract_limits.max_bytes = 2 << 20;
    GithubReleaseSource source = asset(11, "bomb.zip");
    source.extract = true;
    inputs_.settings.sources = {source};

    Result<PlaytestBuild> result = build();
    ASSERT_FALSE(result);
    EXPECT_THAT(result.error().text(),
                ::testing::EndsWith("extracting bomb.zip: archive entry \"b.bin\": the archive unpacks to more "
                                    "than 2097152 bytes"));
    // Confirms the premise of the test: the packed file is tiny, so its size gives no warning and
    // the bound has to be applied to the unpacked bytes.
    EXPECT_LT(fs::file_size(root_ / "release/bomb.zip"), 64u * 1024);
}

// ---- the demo data folder ----

TEST_F(BuilderTest, TheDemoDataBuildsForEveryRole) {
    // Goes up from this source file through the tests folder to devserver, then down to the demo
    // script, so the test does not need to be told where the script is.
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "demo/make-demo.sh";
    ASSERT_EQ(std::system(("BRENMOOR_FIXTURE='" BRENMOOR_FIXTURE_BINARY "' bash '" + script.string() +
                           "' '" + (root_ / "demo").string() + "' >/dev/null")
                              .c_str()),
              0);
    const fs::path data_dir = root_ / "demo/server";
    Result<ServerState> state = load_state(data_dir);
    ASSERT_TRUE(state) << state.error().text();

    std::map<std::string, std::map<std::string, std::vector<std::string>>> paths;
    for (const StoredPlaytest& playtest : state->playtests) {
        // The values are given by position, so their order must follow the members of BuildInputs.
        // Each playtest gets a work folder of its own, named by its slug, which keeps generated
        // files such as init.txt apart.
        BuildInputs inputs{playtest.settings, playtest.state, data_dir,
                           root_ / "work" / playtest.slug, state->releases, ExtractLimits{}};
        // A null callback is accepted and means that nobody wants progress.
        Result<PlaytestBuild> result = build_playtest(inputs, nullptr);
        ASSERT_TRUE(result) << playtest.slug << ": " << result.error().text();
        for (const auto& [role, role_build] : result->roles) {
            paths[playtest.slug][role] = paths_of(role_build.manifest);
        }
    }
    EXPECT_THAT(
        paths["tolvar-alpha"]["Guest"],
        ElementsAre("Data/Bonus/README.txt", "Data/Bonus/epilogue.map", "Data/Maps/Forest Edge.map",
                    "Data/Maps/harbour.map", "Data/Release/music.pak", "Data/Release/voices.pak",
                    "Data/sounds.pak", "Data/textures.pak", "game.sh", "init.txt", "readme.txt",
                    "version.txt"));
    // The Guest list plus the two files below tools/; everything else is the same for both roles.
    EXPECT_THAT(
        paths["tolvar-alpha"]["Developer"],
        ElementsAre("Data/Bonus/README.txt", "Data/Bonus/epilogue.map", "Data/Maps/Forest Edge.map",
                    "Data/Maps/harbour.map", "Data/Release/music.pak", "Data/Release/voices.pak",
                    "Data/sounds.pak", "Data/textures.pak", "game.sh", "init.txt", "readme.txt",
                    "tools/README.txt", "tools/profiler.bin", "version.txt"));
    EXPECT_THAT(paths["harbor-beta"]["Guest"], ElementsAre("game.sh", "version.txt"));
    EXPECT_THAT(paths["harbor-beta"]["Administrator"],
                ElementsAre("content/world.pak", "game.sh", "version.txt"));
    // A Guest gets none of this playtest's source files, yet the init file is still there, since
    // it comes from the settings and not from a source.
    EXPECT_THAT(paths["internal-tools"]["Guest"], ElementsAre("init.txt"));
    EXPECT_THAT(paths["internal-tools"]["Developer"],
                ElementsAre("game.sh", "init.txt", "tools/editor.bin"));
}

}  // namespace
}  // namespace brenmoor::devserver
