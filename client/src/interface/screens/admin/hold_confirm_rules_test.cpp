/*
 * Drives one user action through made-up clock times, so a five-second hold is tested without
 * waiting. The action carries its hold between calls, so the order of the advance_hold calls
 * matters. The second test checks the texts and colours chosen for revoke, ban and unban.
 */
#include "screens/admin/hold_confirm_rules.hpp"

#include <gtest/gtest.h>

namespace brenmoor {
namespace {

using namespace std::chrono_literals;

TEST(HoldConfirmRules, FiveSecondsHeldConfirmAndLettingGoRestarts) {
    UserAction action{"gus", 12, UserActionKind::Ban, std::nullopt};
    const HoldClock::time_point t0{};
    EXPECT_EQ(hold_progress_text(action, t0), "Press and hold the button for 5 seconds");
    EXPECT_EQ(advance_hold(action, true, t0), HoldOutcome::Waiting);
    EXPECT_EQ(advance_hold(action, true, t0 + 2390ms), HoldOutcome::Waiting);
    // 2390 ms reads as 2.3 s: tenths are cut off, where rounding would give 2.4.
    EXPECT_EQ(hold_progress_text(action, t0 + 2390ms), "2.3 s / 5 s");
    EXPECT_FLOAT_EQ(hold_fraction(action, t0 + 2500ms), 0.5f);
    EXPECT_EQ(advance_hold(action, true, t0 + 4900ms), HoldOutcome::Waiting);
    EXPECT_EQ(advance_hold(action, false, t0 + 4950ms), HoldOutcome::Waiting) << "let go at 4.9 s";
    EXPECT_EQ(hold_progress_text(action, t0 + 4950ms), "Press and hold the button for 5 seconds");
    EXPECT_EQ(hold_fraction(action, t0 + 4950ms), 0.0f);

    EXPECT_EQ(advance_hold(action, true, t0 + 6s), HoldOutcome::Waiting) << "a new hold starts at zero";
    EXPECT_EQ(advance_hold(action, true, t0 + 10999ms), HoldOutcome::Waiting);
    // The second hold began at 6 s, so 11 s is exactly five seconds. The limit itself confirms,
    // while the 4999 ms checked just before does not.
    EXPECT_EQ(advance_hold(action, true, t0 + 11s), HoldOutcome::Confirmed);
    // A second past the limit the text still stops at 5.0 s.
    EXPECT_EQ(hold_progress_text(action, t0 + 12s), "5.0 s / 5 s") << "capped";
}

TEST(HoldConfirmRules, TextsAndColoursPerKind) {
    const HoldTexts revoke = hold_texts({"gus", 1, UserActionKind::Revoke, std::nullopt});
    EXPECT_EQ(revoke.heading, "Revoke the session of gus?");
    EXPECT_EQ(revoke.button, "Hold to revoke");
    EXPECT_EQ(revoke.colour, (Rgb{180, 40, 40}));
    const HoldTexts ban = hold_texts({"gus", 1, UserActionKind::Ban, std::nullopt});
    EXPECT_EQ(ban.heading, "Ban gus?");
    EXPECT_EQ(ban.explanation, "Their session ends at once and they cannot log in or use the service until unbanned.");
    const HoldTexts unban = hold_texts({"gus", 1, UserActionKind::Unban, std::nullopt});
    EXPECT_EQ(unban.heading, "Unban gus?");
    EXPECT_EQ(unban.button, "Hold to unban");
    EXPECT_EQ(unban.colour, (Rgb{46, 160, 67}));
}

}  // namespace
}  // namespace brenmoor
