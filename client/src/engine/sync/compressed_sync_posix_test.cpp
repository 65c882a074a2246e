// Whole files sent compressed by the dev server (its zstd copies), decoded as they arrive and
// verified on their own bytes; a cut one goes on as a range of those bytes; a body that does not
// decode fails clearly and leaves the old file as it was.
#include "sync/sync_job.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/sync_fixture.hpp"

namespace brenmoor {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing_support::Files;
using testing_support::hex_text;
using testing_support::pattern_bytes;

class CompressedSync : public testing_support::SyncAgainstDevServer {
protected:
    std::uint64_t file_bytes_sent() { return control({{"cmd", "bytes_sent"}}).value("files", std::uint64_t{0}); }

    // The headers the server saw on the requests for `path` in the last job.
    std::vector<Json> requests_for(const std::string& path) {
        std::vector<Json> out;
        auto log = harness::request_log(server_);
        if (!log.ok()) return out;
        for (const auto& r : *log) {
            if (r.value("target", "") == "/api/playtests/alpha/files/" + path) out.push_back(r["headers"]);
        }
        return out;
    }
};

TEST_F(CompressedSync, AWholeFileComesCompressedAndACutOneGoesOnAsARange) {
    const Files files = {{"maps/moor.map", hex_text(400'000, 7)}, {"noise.bin", pattern_bytes(100'000, 3)}};
    start(files);
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), files);
    const std::vector<Json> asked = requests_for("maps/moor.map");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].value("accept-encoding", ""), content_encodings());
    EXPECT_LT(file_bytes_sent(), 100'000u + 300'000u) << "the map went uncompressed";
    EXPECT_THAT(statuses(), Contains(HasSubstr("— 488.3 KiB / 488.3 KiB")));

    Files next = files;
    next["maps/moor.map"] = hex_text(400'000, 11);
    publish(next);
    // Past zstd's first block (128 KiB), so that decoded bytes have arrived.
    file_fault("maps/moor.map", {{"truncate_after", 150'000}, {"compressed", true}});
    const auto cut = sync();
    ASSERT_FALSE(cut.ok());
    const fs::path partial = playtest() / "maps" / "moor.map.ptdl";
    ASSERT_TRUE(fs::exists(partial));
    const std::uint64_t kept = fs::file_size(partial);
    EXPECT_GT(kept, 150'000u) << "the partial holds decoded bytes";
    control({{"cmd", "clear_faults"}});
    ASSERT_TRUE(sync().ok());
    EXPECT_EQ(local_files(), next);
    const std::vector<Json> resumed = requests_for("maps/moor.map");
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_EQ(resumed[0].value("range", ""), "bytes=" + std::to_string(kept) + "-");
    EXPECT_FALSE(resumed[0].contains("accept-encoding")) << "a range is of the file's own bytes";
}

TEST_F(CompressedSync, ABodyThatDoesNotDecodeFailsAndLeavesTheOldFile) {
    const Files files = {{"maps/moor.map", hex_text(50'000, 5)}};
    start(files);
    ASSERT_TRUE(sync().ok());
    for (const char* encoding : {"zstd", "gzip", "x-unknown"}) {
        SCOPED_TRACE(encoding);
        Files next = {{"maps/moor.map", hex_text(50'000, 13 + static_cast<unsigned>(std::string(encoding).size()))}};
        publish(next);
        file_fault("maps/moor.map", {{"content_encoding", encoding}});
        const auto result = sync();
        ASSERT_FALSE(result.ok());
        EXPECT_THAT(result.error().text(), HasSubstr("downloading maps/moor.map"));
        EXPECT_EQ(local("maps/moor.map"), files.at("maps/moor.map")) << "the old file was touched";
        control({{"cmd", "clear_faults"}});
        fs::remove(playtest() / "maps" / "moor.map.ptdl");
    }
}

}  // namespace
}  // namespace brenmoor
