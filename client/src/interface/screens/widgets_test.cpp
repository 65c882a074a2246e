/*
 * Checks the widget wrappers by drawing them, looking up what they recorded and pressing them by
 * their text. Each test has its own UiTest and, where it sends input, a draw lambda handed to
 * every step, so the counters and strings it captures show what the widgets reported over several
 * frames. A frame has to be drawn before the first lookup, because the records come from drawing.
 * Pointers to records are used before the next frame is drawn; later steps look the widget up
 * again.
 */
#include "screens/widgets.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/ui_test_support.hpp"

namespace brenmoor {
namespace {

// Begin and End are paired here, as ImGui requires whatever Begin returns. The fixed position and
// size keep the recorded rectangles in the same place from frame to frame.
void in_window(const std::function<void()>& body) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("test", nullptr, ImGuiWindowFlags_NoDecoration);
    body();
    ImGui::End();
}

TEST(Widgets, AButtonIsPressedOnceByAClickAndNotAtAllWhileDisabled) {
    UiTest ui;
    int pressed_enabled = 0;
    int pressed_disabled = 0;
    const auto draw = [&] {
        in_window([&] {
            if (button("Go##first")) ++pressed_enabled;
            if (button("Stay", false)) ++pressed_disabled;
        });
    };
    ui.frame(draw);
    // Found without "##first", which goes into the id but not into the recorded text.
    const WidgetRecord* go = ui.find("Go", WidgetKind::Button);
    ASSERT_NE(go, nullptr) << ui.dump();
    EXPECT_TRUE(go->enabled);
    EXPECT_NE(go->id, 0u);
    EXPECT_GT(go->max.x, go->min.x);
    ASSERT_NE(ui.find("Stay"), nullptr);
    EXPECT_FALSE(ui.find("Stay")->enabled);
    EXPECT_NE(ui.find("Stay")->id, go->id);

    ASSERT_TRUE(ui.click("Go", draw));
    EXPECT_EQ(pressed_enabled, 1);
    ui.frame(draw);
    EXPECT_EQ(pressed_enabled, 1) << "a release is reported once";
    ASSERT_TRUE(ui.click("Stay", draw));
    EXPECT_EQ(pressed_disabled, 0);
    EXPECT_FALSE(ui.click("Nowhere", draw));
}

TEST(Widgets, RecordsTheColourFontAndFillTheyDrewWith) {
    UiTest ui;
    ui.frame([&] {
        in_window([&] {
            text_coloured(kErrorRed, "failed");
            text_dimmed("quiet");
            text_in_font(ui.fonts.heading, "Title");
            coloured_button("Force Stop", kDangerButtonRed, kWhite);
        });
    });
    ASSERT_NE(ui.find("failed"), nullptr);
    EXPECT_EQ(ui.find("failed")->colour, kErrorRed);
    EXPECT_EQ(ui.find("quiet")->colour, to_rgb(ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]));
    EXPECT_EQ(ui.find("Title")->font, ui.fonts.heading);
    EXPECT_EQ(ui.find("quiet")->font, ui.fonts.body);
    const WidgetRecord* stop = ui.find("Force Stop");
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->fill, kDangerButtonRed);
    EXPECT_EQ(stop->colour, kWhite);
}

TEST(Widgets, CheckboxInputAndLinkReactToTheMouseAndKeyboard) {
    UiTest ui;
    bool checked = false;
    std::string name = "ab";
    int clicks_on_link = 0;
    const auto draw = [&] {
        in_window([&] {
            checkbox("Borderless", &checked);
            input_text_with_hint("##name", "User name", name);
            if (hyperlink("Open the page", "http://example.invalid/x")) ++clicks_on_link;
        });
    };
    ui.frame(draw);
    ASSERT_TRUE(ui.click("Borderless", draw));
    EXPECT_TRUE(checked);
    EXPECT_EQ(ui.find("Borderless")->value, "1");

    // The label "##name" has no shown part, so the recorded text is empty and the kind tells the
    // field apart.
    const WidgetRecord* field = ui.find("", WidgetKind::InputText);
    ASSERT_NE(field, nullptr);
    // A click 4 points inside the right edge lands past the short text and puts the caret after
    // "ab", so typing appends and gives "abcdé".
    ui.click_at(ImVec2(field->max.x - 4, (field->min.y + field->max.y) / 2), draw);
    ui.type("cdé", draw);
    EXPECT_EQ(name, "abcdé");
    ui.press_key(ImGuiKey_Backspace, draw);
    EXPECT_EQ(name, "abcd");
    // A long text grows the string rather than being cut at its first capacity.
    ui.type(std::string(300, 'x'), draw);
    // The size counts bytes: the 4 of "abcd" plus the 300 typed make 304.
    EXPECT_EQ(name.size(), 304u);

    ASSERT_TRUE(ui.click("Open the page", draw));
    EXPECT_EQ(clicks_on_link, 1);
    EXPECT_EQ(ui.find("Open the page")->value, "http://example.invalid/x");
}

TEST(Widgets, AMenuOpensAndItsItemIsChosen) {
    UiTest ui;
    int exits = 0;
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 60));
        ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_MenuBar);
        if (ImGui::BeginMenuBar()) {
            if (begin_menu("File")) {
                if (menu_item("Exit")) ++exits;
                end_menu();
            }
            ImGui::EndMenuBar();
        }
        ImGui::End();
    };
    ui.frame(draw);
    ASSERT_NE(ui.find("File", WidgetKind::Menu), nullptr);
    // While the menu is closed begin_menu returns false, so menu_item is not called and leaves no
    // record.
    EXPECT_EQ(ui.find("Exit"), nullptr);
    ASSERT_TRUE(ui.click("File", draw));
    ui.frame(draw);
    ASSERT_NE(ui.find("File", WidgetKind::Menu), nullptr) << ui.dump();
    EXPECT_EQ(ui.find("File")->value, "1");
    EXPECT_EQ(ui.find("File")->window, "bar");
    ASSERT_TRUE(ui.click("Exit", draw)) << ui.dump();
    EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace brenmoor
