/*
 * Checks the tables behind the enumerations through the functions that read them. Template helpers
 * walk all_values and collect the spellings or parse them back, and the tests compare the
 * collected ones with literal lists, so that a changed spelling, label or order shows up here.
 * Parsing is also given near misses, whose error texts are compared in full.
 */
#include "lib/enums.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace brenmoor {
namespace {

template <class E>
std::vector<std::string> wire_names_in_order() {
    std::vector<std::string> out;
    for (E value : all_values<E>()) out.emplace_back(wire_name(value));
    return out;
}

template <class E>
std::vector<std::string> labels_in_order() {
    std::vector<std::string> out;
    for (E value : all_values<E>()) out.emplace_back(display_label(value));
    return out;
}

// wire_name indexes by the enumerator's number while parse_wire returns the value at the matching
// position, so this fails when `values` and the enumeration differ in order. A failed ASSERT
// leaves only this helper; the caller goes on with the next enumeration.
template <class E>
void expect_every_wire_name_parses_back() {
    for (E value : all_values<E>()) {
        Result<E> parsed = parse_wire<E>(wire_name(value));
        ASSERT_TRUE(parsed.ok()) << wire_name(value);
        EXPECT_EQ(*parsed, value);
    }
}

TEST(Enums, WireNamesInTypeOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(wire_names_in_order<PlaytestState>(), (V{"closed", "pending", "open"}));
    EXPECT_EQ(wire_names_in_order<BuildStatus>(), (V{"building", "ready", "failed"}));
    EXPECT_EQ(wire_names_in_order<LoginStatus>(), (V{"pending", "ok", "failed"}));
    EXPECT_EQ(wire_names_in_order<AnnounceMode>(), (V{"disabled", "message", "alert"}));
    EXPECT_EQ(wire_names_in_order<AnnounceEvent>(),
              (V{"playtest_open", "playtest_pending", "playtest_closed", "build_finished",
                 "build_failed", "new_user", "user_banned", "user_unbanned"}));
}

// LoginStatus is left out: its traits have no labels, so display_label would not compile for it.
TEST(Enums, LabelsInTypeOrder) {
    using V = std::vector<std::string>;
    EXPECT_EQ(labels_in_order<PlaytestState>(), (V{"Closed", "Pending", "Open"}));
    // The three escaped bytes are the UTF-8 form of U+2026, the ellipsis that ends this label.
    EXPECT_EQ(labels_in_order<BuildStatus>(), (V{"building\xE2\x80\xA6", "ready", "build failed"}));
    EXPECT_EQ(labels_in_order<AnnounceMode>(), (V{"Disabled", "Message", "Alert"}));
    EXPECT_EQ(labels_in_order<AnnounceEvent>(),
              (V{"Playtest opened", "Playtest pending", "Playtest closed", "Build finished",
                 "Build failed", "New user logged in", "User banned", "User unbanned"}));
}

TEST(Enums, EveryWireNameParsesBack) {
    expect_every_wire_name_parses_back<PlaytestState>();
    expect_every_wire_name_parses_back<BuildStatus>();
    expect_every_wire_name_parses_back<LoginStatus>();
    expect_every_wire_name_parses_back<AnnounceMode>();
    expect_every_wire_name_parses_back<AnnounceEvent>();
}

TEST(Enums, ParsingIsExactAndNamesTheUnknownValue) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    // "Open" is the display label of the value spelled "open" on the wire; neither labels, other
    // case nor a leading space are accepted.
    const Case cases[] = {
        {"Open", "unknown PlaytestState \"Open\""},
        {"OPEN", "unknown PlaytestState \"OPEN\""},
        {"opened", "unknown PlaytestState \"opened\""},
        {" open", "unknown PlaytestState \" open\""},
        {"", "unknown PlaytestState \"\""},
    };
    for (const auto& c : cases) {
        Result<PlaytestState> parsed = parse_wire<PlaytestState>(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().text(), c.error);
    }
    EXPECT_EQ(parse_wire<AnnounceEvent>("playtest-open").error().text(),
              "unknown AnnounceEvent \"playtest-open\"");
    EXPECT_EQ(parse_wire<LoginStatus>("OK").error().text(), "unknown LoginStatus \"OK\"");
}

}  // namespace
}  // namespace brenmoor
