// The log-in, connecting, no-access and update screens.
#include "screens/login_screens.hpp"

#include <imgui.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "build_info.hpp"
#include "lib/strings.hpp"
#include "screens/app.hpp"
#include "screens/fonts.hpp"
#include "screens/widgets.hpp"
#include "worker/self_update.hpp"

namespace brenmoor {
namespace {

// Lines longer than this wrap inside a column of this width.
constexpr float kColumnMaxWidth = 760.0f;
// Both the width calculation and the button use this text, so the space reserved beside the
// address matches what is drawn.
constexpr const char* kCopyAddress = "Copy address";

// Heading changes the font and thus the measured width; Dimmed and Error change only how the text
// is coloured.
enum class Look { Plain, Dimmed, Heading, Error };

// Measured from the window's own left edge, the same origin that SetCursorPosX and PushTextWrapPos
// count from.
float content_left() {
    return ImGui::GetWindowContentRegionMin().x;
}

float content_width() {
    return ImGui::GetWindowContentRegionMax().x - ImGui::GetWindowContentRegionMin().x;
}

// Places the next item of `width` in the middle of the central area.
void centre_next(float width) {
    // In an area 800 wide, an item of 200 starts 300 from the left. An item wider than the area
    // would give a negative offset, so it starts at the left edge instead.
    ImGui::SetCursorPosX(content_left() + std::max(0.0f, (content_width() - width) * 0.5f));
}

// One line of the column: centred when it fits, else wrapped inside the centred column.
void column_text(const Fonts& fonts, Look look, std::string_view s) {
    // The font must be set before the text is measured, since CalcTextSize uses the current one.
    if (look == Look::Heading) ImGui::PushFont(fonts.heading);
    const float column = std::min(content_width(), kColumnMaxWidth);
    // A string_view need not end in a null character, so the end is passed as well.
    const float width = ImGui::CalcTextSize(s.data(), s.data() + s.size()).x;
    const bool wraps = width > column;
    // In an area 1000 wide, a text of 900 exceeds the 760 of the column: it starts at 120 and
    // wraps at 880, both counted from the left of the content. A text of 500 stays on one line,
    // starting at 250.
    if (wraps) {
        const float left = content_left() + std::max(0.0f, (content_width() - column) * 0.5f);
        ImGui::SetCursorPosX(left);
        ImGui::PushTextWrapPos(left + column);
    } else {
        centre_next(width);
    }
    switch (look) {
        case Look::Plain: text(s); break;
        case Look::Heading: text(s); break;
        case Look::Dimmed: text_dimmed(s); break;
        case Look::Error: text_coloured(kErrorRed, s); break;
    }
    // Each pop has the same condition as its push; an unmatched one would upset ImGui's stacks for
    // whatever is drawn next.
    if (wraps) ImGui::PopTextWrapPos();
    if (look == Look::Heading) ImGui::PopFont();
}

// Labels may end in ## and a name: ImGui takes that part into the widget's ID but does not show
// it.
bool column_button(std::string_view label) {
    centre_next(button_width(label));
    return button(label);
}

// Only reports the click; the caller opens the target.
bool column_link(std::string_view label, std::string_view target) {
    centre_next(label_width(label));
    return hyperlink(label, target);
}

// Takes the spinner to be as wide as a line of text is high.
void column_spinner(std::string_view id) {
    centre_next(ImGui::GetTextLineHeight());
    spinner(id);
}

// The login page's address, to open in any browser when the default one does not start: a
// read-only field whose text can be selected, and a button that copies it.
void draw_login_address(const Fonts& fonts, const std::string& url) {
    space(4);
    column_text(fonts, Look::Dimmed, "No browser? Open this address in any browser:");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // The field is as wide as the address needs, but leaves room in the column for the button.
    // With a column of 760, a button of 100 and a spacing of 8, it gets at most 652; an address of
    // 400 with a padding of 4 on each side gets 408.
    const float field = std::min(std::min(content_width(), kColumnMaxWidth) - button_width(kCopyAddress) - spacing,
                                 ImGui::CalcTextSize(url.c_str()).x + ImGui::GetStyle().FramePadding.x * 2.0f);
    // Field, gap and button are centred as one item, so the button's width counts here too.
    centre_next(field + spacing + button_width(kCopyAddress));
    ImGui::SetNextItemWidth(field);
    std::string shown = url;  // read-only: the field never changes it
    input_text_with_hint("##login-address", "", shown, ImGuiInputTextFlags_ReadOnly);
    ImGui::SameLine();
    if (button(kCopyAddress)) ImGui::SetClipboardText(url.c_str());
}

// Without an open_browser function the click does nothing, and the address shown for copying is
// the way left.
void open_in_browser(App& app, const std::string& url) {
    if (app.open_browser) app.open_browser(url);
}

// The old error and address go first, so that a new attempt does not show those of the last one.
// Setting waiting here switches the screen to the spinner without waiting for the queued effect to
// be handled.
void begin_login(App& app) {
    app.login.error.clear();
    app.login.url.reset();
    app.login.waiting = true;
    queue_effect(app, player_effect::StartLogin{});
}

// Undoes what begin_login set, so the next frame offers the log-in button again. The error needs
// no clearing here: begin_login does that.
void cancel_login(App& app) {
    app.login.waiting = false;
    app.login.url.reset();
    queue_effect(app, player_effect::CancelLogin{});
}

}  // namespace

// The waiting flag chooses between the two halves of the screen. The error and the version line
// stand below both.
void draw_log_in_screen(App& app, const Fonts& fonts) {
    space(40);
    column_text(fonts, Look::Heading, kProductName);
    space(10);
    if (app.login.waiting) {
        column_spinner("login-wait");
        space(4);
        column_text(fonts, Look::Plain, "Finish logging in with Discord in the browser window that just opened.");
        if (app.login.url) {
            // A copy keeps the text valid for the address field even if opening the browser
            // changes the log-in state.
            const std::string url = *app.login.url;
            if (column_link("Open the login page again##login-link", url)) open_in_browser(app, url);
            draw_login_address(fonts, url);
        }
        space(6);
        if (column_button("Cancel##login-cancel")) cancel_login(app);
    } else {
        column_text(fonts, Look::Plain, "Access is granted by the roles you hold in the Discord server.");
        space(6);
        if (column_button("Log in with Discord##login")) begin_login(app);
    }
    if (!app.login.error.empty()) {
        space(6);
        column_text(fonts, Look::Error, app.login.error);
    }
    space(16);
    column_text(fonts, Look::Dimmed, concat({"Client ", CLIENT_VERSION, " · ", server_label(app)}));
}

// Both buttons only queue an effect. The screen changes nothing itself and shows the connection
// text as it finds it.
void draw_connecting_screen(App& app, const Fonts& fonts) {
    space(60);
    column_spinner("connecting");
    space(10);
    column_text(fonts, Look::Heading, app.connection_text);
    space(10);
    column_text(fonts, Look::Dimmed, server_label(app));
    space(12);
    if (column_button("Retry now##retry")) queue_effect(app, player_effect::ReconnectNow{});
    space(4);
    if (column_button("Log out##connecting-log-out")) queue_effect(app, player_effect::LogOut{});
}

void draw_denied_screen(App& app, const Fonts& fonts) {
    // The pointer is null when the current screen is not Denied; the general no-role reason is
    // then shown.
    const auto* denied = std::get_if<screen::Denied>(&app.screen);
    space(60);
    column_text(fonts, Look::Heading, "Unauthenticated");
    space(6);
    column_text(fonts, Look::Plain, denied != nullptr ? denied->reason : std::string(kNoRoleReason));
    space(4);
    // Without a user name the whole line is left out, since the ID alone would say little.
    if (!app.hello_username.empty()) {
        column_text(fonts, Look::Dimmed,
                    "Logged in as " + app.hello_username + " (Discord ID " + std::to_string(app.hello_discord_id) + ")");
    }
    column_text(fonts, Look::Dimmed, server_label(app));
    column_text(fonts, Look::Dimmed,
                "Your Discord roles are checked again every few minutes; a granted role lets you in at once.");
    space(12);
    if (column_button("Check again now##check-again")) {
        queue_effect(app, player_effect::RecheckRoles{});
        // Written at once, so that the click has a visible result before the server answers.
        app.status_text = "Asked the server to re-check your roles…";
    }
    space(4);
    if (column_button("Log out##denied-log-out")) queue_effect(app, player_effect::LogOut{});
}

void draw_update_screen(App& app, const Fonts& fonts) {
    space(60);
    column_text(fonts, Look::Heading, "Update required");
    space(6);
    column_text(fonts, Look::Plain,
                concat({"This client is version ", CLIENT_VERSION, "; the server runs ", app.update.server_version, "."}));
    column_text(fonts, Look::Plain, "The update is downloaded from the server, and the client restarts by itself afterwards.");
    space(12);
    if (app.update.in_progress) {
        column_spinner("updating");
        column_text(fonts, Look::Plain, app.status_text);
    } else if (column_button("Download update and restart##self-update")) {
        // Set before the command is queued: from the next frame on the spinner takes the button's
        // place, so a second click cannot queue a second update. The old error is cleared along
        // with it.
        app.update.in_progress = true;
        app.update.error.clear();
        queue_command(app, command::SelfUpdate{});
    }
    if (!app.update.error.empty()) {
        space(6);
        column_text(fonts, Look::Error, app.update.error);
    }
    space(12);
    column_text(fonts, Look::Dimmed, "Or download it yourself:");
    // This link depends on neither the update's progress nor its error, so it stays usable when
    // the automatic way fails.
    const std::string download = current_server_url(app) + std::string(api::kClientDownload);
    if (column_link(download + "##download-link", download)) open_in_browser(app, download);
}

}  // namespace brenmoor
