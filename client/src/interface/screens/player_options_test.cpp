// The options row drawn in headless frames: typing user names, toggling the checkboxes and
// dragging the window size, each checked in the App and in client.ini on disk.
#include "screens/player_options.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "screens/app.hpp"
#include "settings/settings.hpp"
#include "testing/app_test_support.hpp"
#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

using testing_support::AppHarness;

// Runs the whole App frame by frame with simulated input. Each test looks at up to three places:
// the row's editing copy in App, the shared settings in memory, and client.ini read back from
// disk.
struct PlayerOptions : ::testing::Test {
    UiTest ui{ImVec2(1280.0f, 640.0f)};
    AppHarness h{named("Bob")};
    std::function<void()> draw = [this] { update(*h.app, ui.fonts); };

    static ClientSettings named(std::string name) {
        ClientSettings s;
        s.username = std::move(name);
        return s;
    }

    void SetUp() override {
        // The file must exist before the first change, as on_disk() reports a failure when it
        // cannot be loaded. The frame at the end draws the widgets that the tests then look up.
        ASSERT_TRUE(save_settings(h.settings()).ok());
        apply_server_event(*h.app, HelloEvent{"Tester", 1, "Guest", std::nullopt});
        ui.frame(draw);
    }

    ClientSettings on_disk() {
        auto loaded = load_settings(h.dir / "client.ini");
        EXPECT_TRUE(loaded.ok()) << loaded.error().text();
        // A failed load is recorded but does not end the test, so defaults are returned to let the
        // remaining checks run.
        return loaded.ok() ? *loaded : ClientSettings{};
    }

    const WidgetRecord& username_box() {
        const WidgetRecord* box = ui.find("", WidgetKind::InputText);
        if (box == nullptr) ADD_FAILURE() << ui.dump();
        static const WidgetRecord none;
        return box != nullptr ? *box : none;
    }

    void focus_username_box() {
        ui.click_at(centre(username_box()), draw);
    }

    void erase(int characters) {
        for (int i = 0; i < characters; ++i) ui.press_key(ImGuiKey_Backspace, draw);
    }

    // Ctrl is released again at once, or the keys that follow would be taken as shortcuts instead
    // of text.
    void select_all() {
        ImGui::GetIO().KeyCtrl = true;
        ui.press_key(ImGuiKey_A, draw);
        ImGui::GetIO().KeyCtrl = false;
    }

    // The order is that of drawing: 0 is the width, 1 the height and 2 the download limit. Tests
    // call this afresh rather than keep the pointers over a frame.
    std::vector<const WidgetRecord*> drags() const {
        std::vector<const WidgetRecord*> out;
        for (const WidgetRecord& w : ui.widgets()) {
            if (w.kind == WidgetKind::DragInt || w.kind == WidgetKind::DragFloat) out.push_back(&w);
        }
        return out;
    }

    // Presses the mouse on the drag value, moves it by dx points in 20 steps, releases it.
    // Returns the value after each step.
    std::vector<int> drag(std::size_t which, float dx) {
        std::vector<int> values;
        int* const fields[] = {&h.app->options.width, &h.app->options.height};
        int* edited = which < 2 ? fields[which] : nullptr;  // the download limit is read on its own
        ImGuiIO& io = ImGui::GetIO();
        ImVec2 at = centre(*drags().at(which));
        io.MousePos = at;
        // One frame with the mouse resting on the widget comes before the press, so that ImGui
        // knows it is hovered when the button goes down.
        ui.frame(draw);
        io.MouseDown[0] = true;
        ui.frame(draw);
        constexpr int kSteps = 20;
        for (int i = 0; i < kSteps; ++i) {
            // The movement is spread over frames because ImGui turns the mouse's change per frame
            // into the value's change. With dx 20 each step is one point.
            at.x += dx / kSteps;
            io.MousePos = at;
            ui.frame(draw);
            // For the download limit nothing is collected and the returned list is empty.
            if (edited != nullptr) values.push_back(*edited);
        }
        io.MouseDown[0] = false;
        ui.frame(draw);
        // Leaving the widget keeps its hover text out of the frames that follow.
        ui.move_mouse_away();
        ui.frame(draw);
        return values;
    }
};

TEST_F(PlayerOptions, ATypedNameKeepsOnlyLettersDigitsAndUnderscoreAndIsSavedAtOnce) {
    EXPECT_EQ(username_box().value, "Bob");
    focus_username_box();
    erase(3);
    ui.type("Bob the 2nd!", draw);
    EXPECT_EQ(h.app->options.user_name, "Bobthe2nd");
    // A further frame is drawn so that the box itself is seen to show the filtered name, not only
    // the App's copy.
    ui.frame(draw);
    EXPECT_EQ(username_box().value, "Bobthe2nd");
    EXPECT_EQ(on_disk().username, "Bobthe2nd");
    EXPECT_EQ(h.settings().username, "Bobthe2nd");
    EXPECT_TRUE(ui.shows("Letters, digits and underscore only, up to 16 characters."));

    // Twenty qualifying characters: the first 16 stay.
    ui.type("abcdefghijklmnopqrst", draw);
    ui.frame(draw);
    // Nine characters are already there, so only seven more, "abcdefg", fit into the 16.
    EXPECT_EQ(h.app->options.user_name, "Bobthe2ndabcdefg");
    EXPECT_EQ(on_disk().username, "Bobthe2ndabcdefg");
}

// username_changed returns before it queues a save when nothing is left after filtering, so an
// empty name reaches neither the settings nor the file.
TEST_F(PlayerOptions, AnEmptyBoxAsksForANameAndKeepsTheSavedOne) {
    focus_username_box();
    select_all();
    // One Backspace is enough, as it deletes the whole selection.
    erase(1);
    EXPECT_EQ(h.app->options.user_name, "");
    const WidgetRecord* prompt = ui.find("Enter a username: letters, digits and underscore only.");
    ASSERT_NE(prompt, nullptr) << ui.dump();
    EXPECT_EQ(prompt->colour, kErrorRed);
    EXPECT_EQ(username_box().value, "");
    EXPECT_EQ(h.settings().username, "Bob");
    EXPECT_EQ(on_disk().username, "Bob");

    ui.type("Al", draw);
    EXPECT_EQ(on_disk().username, "Al");
    ui.frame(draw);
    EXPECT_FALSE(ui.shows("Enter a username: letters, digits and underscore only."));
}

TEST_F(PlayerOptions, ACharacterThatIsFilteredOutDoesNotSave) {
    focus_username_box();
    ui.type("x", draw);
    ASSERT_EQ(on_disk().username, "Bobx");
    // Saving the same name again would leave the same contents, so the file is deleted: if it
    // exists afterwards, something was written.
    std::filesystem::remove(h.dir / "client.ini");
    ui.type(" !\xc3\xa9-", draw);
    ui.frame(draw);
    EXPECT_EQ(h.app->options.user_name, "Bobx");
    EXPECT_EQ(username_box().value, "Bobx");
    EXPECT_FALSE(std::filesystem::exists(h.dir / "client.ini"));
}

TEST_F(PlayerOptions, AFailedSaveIsReportedAndTheValueStaysInMemory) {
    {
        // The block ends the lock before the next frames, whose save takes the settings lock
        // itself.
        std::lock_guard lock(h.app->handles.settings->mutex);
        // The folder does not exist yet, so writing the file fails until the test creates it.
        h.app->handles.settings->value.path = h.dir / "missing" / "client.ini";
    }
    focus_username_box();
    ui.type("y", draw);
    EXPECT_EQ(h.settings().username, "Boby");
    // rfind with position 0 matches only at the start; the rest of the text is the reason and is
    // left open.
    EXPECT_EQ(h.app->status_text.rfind("Failed to save client.ini: ", 0), 0u) << h.app->status_text;

    // The next change tries again.
    std::filesystem::create_directory(h.dir / "missing");
    ui.type("z", draw);
    EXPECT_EQ(load_settings(h.dir / "missing" / "client.ini")->username, "Bobyz");
}

TEST_F(PlayerOptions, EachCheckboxChangeIsSaved) {
    // Borderless starts off and Maximize on, so the first click on each goes the opposite way.
    // Borderless is clicked twice to see both values saved.
    ASSERT_TRUE(ui.click("Borderless", draw, WidgetKind::Checkbox)) << ui.dump();
    EXPECT_TRUE(h.app->options.borderless);
    EXPECT_TRUE(on_disk().borderless);
    ASSERT_TRUE(ui.click("Borderless", draw, WidgetKind::Checkbox));
    EXPECT_FALSE(h.app->options.borderless);
    EXPECT_FALSE(on_disk().borderless);

    ASSERT_TRUE(ui.click("Maximize", draw, WidgetKind::Checkbox));
    EXPECT_FALSE(h.app->options.maximize);
    EXPECT_FALSE(on_disk().maximize);
}

TEST_F(PlayerOptions, DraggingTheWindowSizeStopsAtItsLimitsAndSavesBoth) {
    ASSERT_EQ(drags().size(), 3u) << ui.dump();  // width, height, download limit
    ASSERT_TRUE(ui.shows("Width:"));
    ASSERT_TRUE(ui.shows("Height:"));
    EXPECT_EQ(drags()[0]->value, "1920");

    // 8 per point of mouse movement, once the drag has started.
    const std::vector<int> widths = drag(0, 20.0f);
    // Each step is one point and the speed is 8 per point. The last two steps are compared because
    // the first movements may be used up before ImGui counts the press as a drag.
    EXPECT_EQ(widths[19] - widths[18], 8);
    EXPECT_GT(h.app->options.width, 1920);
    EXPECT_EQ(on_disk().width, static_cast<std::uint32_t>(h.app->options.width));
    // Width and height are saved together by one change, so dragging the width must write the
    // height as it stands.
    EXPECT_EQ(on_disk().height, 1080u);

    struct Case {
        std::size_t which;
        float dx;
        int width;
        int height;
    };
    // The rows build on each other: each starts from the sizes the row before left. 400 points to
    // the left take off up to 3200, more than either size has above its minimum, and 2400 points
    // to the right add up to 19200, enough to reach 16384 from 320 or 240.
    const Case cases[] = {
        {0, -400.0f, 320, 1080},
        {1, -400.0f, 320, 240},
        {0, 2400.0f, 16384, 240},
        {1, 2400.0f, 16384, 16384},
    };
    for (const Case& c : cases) {
        drag(c.which, c.dx);
        EXPECT_EQ(h.app->options.width, c.width) << c.dx;
        EXPECT_EQ(h.app->options.height, c.height) << c.dx;
        EXPECT_EQ(on_disk().width, static_cast<std::uint32_t>(c.width));
        EXPECT_EQ(on_disk().height, static_cast<std::uint32_t>(c.height));
    }
}

// The download limit is the HTTP context's shared one: a sync that runs follows at once.
TEST_F(PlayerOptions, AutoSyncAndTheDownloadLimitAreSavedAndTheLimitAppliesAtOnce) {
    ASSERT_TRUE(ui.click("Sync new builds automatically", draw, WidgetKind::Checkbox)) << ui.dump();
    EXPECT_TRUE(h.app->options.auto_sync);
    EXPECT_TRUE(on_disk().auto_sync);

    ASSERT_TRUE(ui.shows("Download limit:"));
    EXPECT_EQ(drags().at(2)->value, "0");
    drag(2, 40.0f);
    const float mib = h.app->options.download_limit_mib;
    EXPECT_GT(mib, 0.0f);
    // The expected value is worked out here from the field's MiB/s, rounded to the nearest byte,
    // so the test does not depend on how far the drag got.
    const auto bytes = static_cast<std::uint64_t>(std::llround(static_cast<double>(mib) * 1048576.0));
    EXPECT_EQ(on_disk().download_limit, bytes);
    ASSERT_NE(h.app->handles.http.download_limit, nullptr);
    // This is the value the downloads share, set by its own effect beside the one that saves
    // client.ini.
    EXPECT_EQ(h.app->handles.http.download_limit->bytes_per_second.load(), bytes);

    // The first drag gave at most 10 MiB/s, 40 points at 0.25 each. Going back 400 points would
    // take off up to 100, so the value stops at its minimum of 0, which is no limit.
    drag(2, -400.0f);
    EXPECT_EQ(h.app->options.download_limit_mib, 0.0f);
    EXPECT_EQ(h.app->handles.http.download_limit->bytes_per_second.load(), 0u);
    EXPECT_EQ(on_disk().download_limit, 0u);
}

// Typed as text (Ctrl+click), the limit is taken as typed: half a MiB/s is 512 KiB/s, not "no
// limit"; a rate under a byte a second is refused with a line that says so.
TEST_F(PlayerOptions, ATypedFractionOfAMibIsTheLimitToTheByte) {
    ASSERT_TRUE(ui.shows("Download limit:"));
    // Ctrl+click turns an ImGui drag field into a text box. The old text is selected so that
    // typing replaces it, Enter applies the number, and the last frame shows the field as a drag
    // value again.
    const auto type_limit = [&](const char* text) {
        ImGui::GetIO().KeyCtrl = true;
        ui.click_at(centre(*drags().at(2)), draw);
        ImGui::GetIO().KeyCtrl = false;
        select_all();
        ui.type(text, draw);
        ui.press_key(ImGuiKey_Enter, draw);
        ui.frame(draw);
    };
    type_limit("0.5");
    EXPECT_EQ(h.app->options.download_limit_mib, 0.5f);
    EXPECT_EQ(on_disk().download_limit, 512u << 10);
    EXPECT_EQ(h.app->handles.http.download_limit->bytes_per_second.load(), 512u << 10);
    EXPECT_THAT(drags().at(2)->value, testing::StrEq("0.5"));

    // About 0.1 byte per second: download_limit_bytes gives no value, so draw_sync_options puts
    // the earlier 0.5 back into the field and returns before queuing either effect.
    type_limit("0.0000001");
    EXPECT_EQ(h.app->status_text, kDownloadLimitTooLowText);
    EXPECT_EQ(on_disk().download_limit, 512u << 10) << "the limit before stays";
    EXPECT_EQ(h.app->handles.http.download_limit->bytes_per_second.load(), 512u << 10);
    EXPECT_EQ(h.app->options.download_limit_mib, 0.5f);
}

}  // namespace
}  // namespace brenmoor
