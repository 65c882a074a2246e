// Widget wrappers and their per-frame records.
#include "screens/widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <utility>

#include "screens/fonts.hpp"

namespace brenmoor {
namespace {

// Draws the screens' widgets through Dear ImGui and, while active_recorder is set, appends a
// record of them to its list. A typical wrapper makes a C string of its label, submits one item
// and then calls note(), which reads ImGui's last-item data, so no other item may be submitted in
// between. Menus and combo boxes may leave a popup as the current window and go through
// note_under_popup() instead. Compound shapes such as tab_row and dialog_footer are built from the
// plain wrappers, which do their recording. The recorder pointer is borrowed: whoever sets it
// keeps it alive or sets nullptr first.
WidgetRecorder* active_recorder = nullptr;

// Links are drawn in the style's check-mark blue rather than a colour of their own.
constexpr Rgb kLinkBlue{90, 160, 240};

// ImGui wants a terminated string, which a view does not promise. The "##" part is kept because
// ImGui derives the item's id from it. The result is a temporary: calling c_str() on it inside an
// ImGui call is fine, but the pointer must not be stored beyond that statement.
std::string label_string(std::string_view label) {
    return std::string(label);
}

ImU32 pack(Rgb colour) {
    return IM_COL32(colour.r, colour.g, colour.b, 255);
}

Rgb current_text_colour(ImGuiCol which = ImGuiCol_Text) {
    return to_rgb(ImGui::GetStyleColorVec4(which));
}

// Text and window name are copied into strings, so a record can be read after the frame that made
// it. The clip rectangle, colour and font come from the current ImGui state, which is why the
// wrappers record before they pop what they pushed.
WidgetRecord record_from(const ImGuiLastItemData& item, WidgetKind kind, std::string_view shown) {
    WidgetRecord r;
    r.kind = kind;
    r.text = std::string(visible_label(shown));
    r.id = item.ID;
    r.window = ImGui::GetCurrentWindow()->Name;
    r.min = item.Rect.Min;
    r.max = item.Rect.Max;
    // Clipping never reorders the corners. An item from y 90 to 120 in a region ending at 100 is
    // seen from 90 to 100; one from 150 to 170 gets shown_min 150 and shown_max 100, which
    // is_shown() reads as not visible.
    ImRect seen = item.Rect;
    seen.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
    r.shown_min = seen.Min;
    r.shown_max = seen.Max;
    r.enabled = (item.InFlags & ImGuiItemFlags_Disabled) == 0;
    r.colour = current_text_colour();
    r.font = ImGui::GetFont();
    return r;
}

// Records the item just submitted, when a recorder is active.
void note(WidgetKind kind, std::string_view shown, std::string value = {}, std::optional<Rgb> fill = {},
          std::optional<Rgb> colour = {}) {
    if (active_recorder == nullptr) return;
    WidgetRecord r = record_from(GImGui->LastItemData, kind, shown);
    r.value = std::move(value);
    r.fill = fill;
    // A widget that paints its text itself, as hyperlink() does, passes the colour, because the
    // style's text colour would not be the one on screen.
    if (colour) r.colour = *colour;
    active_recorder->widgets.push_back(std::move(r));
}

// Records an item whose window was pushed over it (an open menu): its data is the backup that
// the new window kept of its parent's last item.
void note_under_popup(WidgetKind kind, std::string_view shown, bool open) {
    if (active_recorder == nullptr) return;
    ImGuiContext& g = *GImGui;
    const ImGuiLastItemData& item =
        open && !g.CurrentWindowStack.empty() ? g.CurrentWindowStack.back().ParentLastItemDataBackup : g.LastItemData;
    WidgetRecord r = record_from(item, kind, shown);
    r.value = open ? "1" : "0";
    // record_from() took the name of the popup, which is the current window by now; the widget
    // itself sits in the parent.
    if (open && g.CurrentWindow != nullptr && g.CurrentWindow->ParentWindow != nullptr) {
        r.window = g.CurrentWindow->ParentWindow->Name;
    }
    active_recorder->widgets.push_back(std::move(r));
}

// Lets a std::string serve as ImGui's growing buffer. UserData must point to the same string whose
// data() was passed as the buffer.
int resize_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* s = static_cast<std::string*>(data->UserData);
        s->resize(static_cast<std::size_t>(data->BufTextLen));
        // Resizing may move the characters, so ImGui has to be given the new address before it
        // writes the text.
        data->Buf = s->data();
    }
    return 0;
}

}  // namespace

ImVec4 to_imvec4(Rgb colour) {
    return ImVec4(static_cast<float>(colour.r) / 255.0f, static_cast<float>(colour.g) / 255.0f,
                  static_cast<float>(colour.b) / 255.0f, 1.0f);
}

// Values outside 0 to 1 are clamped and alpha is dropped. Rounding rather than truncating makes
// to_imvec4() and back give the same colour; 0.5 becomes 127.5 and then 128.
Rgb to_rgb(const ImVec4& colour) {
    const auto channel = [](float v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
    };
    return {channel(colour.x), channel(colour.y), channel(colour.z)};
}

// Both axes must have a positive extent, so a rectangle of zero width or height counts as not
// shown, like one whose corners crossed when it was clipped.
bool is_shown(const WidgetRecord& w) { return w.shown_min.x < w.shown_max.x && w.shown_min.y < w.shown_max.y; }

bool overlaps(const WidgetRecord& a, const WidgetRecord& b) {
    return a.shown_min.x < b.shown_max.x && b.shown_min.x < a.shown_max.x && a.shown_min.y < b.shown_max.y &&
           b.shown_min.y < a.shown_max.y;
}

void set_widget_recorder(WidgetRecorder* recorder) {
    active_recorder = recorder;
}

WidgetRecorder* widget_recorder() {
    return active_recorder;
}

// Cuts at the first "##": "Save##3" gives "Save", "##name" gives an empty view, and a label
// without the mark comes back whole. The result points into the caller's characters and lives no
// longer than they do.
std::string_view visible_label(std::string_view label) {
    const std::size_t hashes = label.find("##");
    return hashes == std::string_view::npos ? label : label.substr(0, hashes);
}

float label_width(std::string_view label) {
    const std::string_view shown = visible_label(label);
    return ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
}

// Frame padding counts once on each side: a 40 point label with a padding of 4 gives 48. It has to
// be asked while the button's own font and style are in force.
float button_width(std::string_view label) {
    return label_width(label) + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// ---- Text ----

void text(std::string_view s) {
    // The end pointer makes a terminator unnecessary, and the unformatted call prints percent
    // signs as they are.
    ImGui::TextUnformatted(s.data(), s.data() + s.size());
    note(WidgetKind::Text, s);
}

void text_coloured(Rgb colour, std::string_view s) {
    // The colour is popped only after text() has made its record, so the record carries this
    // colour and not the surrounding one.
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
    text(s);
    ImGui::PopStyleColor();
}

void text_dimmed(std::string_view s) {
    // Only the colour is borrowed from the disabled style. The item itself is not disabled, so its
    // record still says enabled unless an outer disabled block applies.
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    text(s);
    ImGui::PopStyleColor();
}

void text_in_font(const ImFont* font, std::string_view s) {
    // A null font falls back to the current one, so a push still happens and matches the pop
    // below.
    ImGui::PushFont(const_cast<ImFont*>(font != nullptr ? font : ImGui::GetFont()));
    text(s);
    ImGui::PopFont();
}

void text_wrapped(std::string_view s) {
    ImGui::PushTextWrapPos(0.0f);
    text(s);
    ImGui::PopTextWrapPos();
}

void text_wrapped_coloured(Rgb colour, std::string_view s) {
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(colour));
    text_wrapped(s);
    ImGui::PopStyleColor();
}

// ---- Buttons and choices ----

bool button(std::string_view label, bool enabled) {
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label_string(label).c_str());
    note(WidgetKind::Button, label);
    ImGui::EndDisabled();
    return pressed;
}

bool coloured_button(std::string_view label, Rgb fill, Rgb text_colour, bool enabled, ImVec2 size) {
    const ImVec4 base = to_imvec4(fill);
    // Hover and press shades add a fixed step to each channel and stop at 1. A red of 180 is about
    // 0.71 and becomes 0.81 when hovered; a channel already at 255 stays there.
    const auto lighter = [&](float by) {
        return ImVec4(std::min(base.x + by, 1.0f), std::min(base.y + by, 1.0f), std::min(base.z + by, 1.0f), 1.0f);
    };
    ImGui::PushStyleColor(ImGuiCol_Button, base);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lighter(0.10f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, lighter(0.18f));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imvec4(text_colour));
    ImGui::BeginDisabled(!enabled);
    const bool pressed = ImGui::Button(label_string(label).c_str(), size);
    // Recorded while the four colours are still pushed, so that the text colour is the button's
    // own. The fill is passed along because record_from() does not read it.
    note(WidgetKind::Button, label, {}, fill);
    ImGui::EndDisabled();
    // The count must match the four pushes above.
    ImGui::PopStyleColor(4);
    return pressed;
}

bool selectable(std::string_view label, bool selected, ImGuiSelectableFlags flags, ImVec2 size) {
    const bool pressed = ImGui::Selectable(label_string(label).c_str(), selected, flags, size);
    // The value is the state passed in, not the result of a click: a selectable clicked in this
    // frame is still recorded with the state it was drawn in.
    note(WidgetKind::Selectable, label, selected ? "1" : "0");
    return pressed;
}

bool checkbox(std::string_view label, bool* value) {
    const bool changed = ImGui::Checkbox(label_string(label).c_str(), value);
    // Read after the widget ran, so a click in this frame is already in the recorded value.
    note(WidgetKind::Checkbox, label, *value ? "1" : "0");
    return changed;
}

bool input_text_with_hint(std::string_view label, std::string_view hint, std::string& value,
                          ImGuiInputTextFlags flags) {
    // The buffer size is the capacity plus one for the terminator. When the text needs more room,
    // the resize callback grows the string, so its flag is added to whatever flags the caller
    // gives.
    const bool changed = ImGui::InputTextWithHint(label_string(label).c_str(), label_string(hint).c_str(),
                                                  value.data(), value.capacity() + 1,
                                                  flags | ImGuiInputTextFlags_CallbackResize, resize_string, &value);
    note(WidgetKind::InputText, label, value);
    return changed;
}

bool input_text_multiline(std::string_view label, std::string_view hint, std::string& value, ImVec2 size) {
    const std::string label_text = label_string(label);
    // Taken before the box is submitted, under the same id stack, so it equals the id the box
    // computes for itself.
    const ImGuiID id = ImGui::GetID(label_text.c_str());
    // InputTextEx is the one entry that takes a hint for a multi-line box.
    const bool changed = ImGui::InputTextEx(label_text.c_str(), label_string(hint).c_str(), value.data(),
                                            static_cast<int>(value.capacity()) + 1, size,
                                            static_cast<ImGuiInputTextFlags>(ImGuiInputTextFlags_Multiline) |
                                                ImGuiInputTextFlags_CallbackResize,
                                            resize_string, &value);
    note(WidgetKind::InputText, label, value);
    // The group that closes a multi-line box has no id of its own: the record takes the box's.
    if (active_recorder != nullptr && !active_recorder->widgets.empty()) active_recorder->widgets.back().id = id;
    return changed;
}

std::optional<std::size_t> combo(std::string_view label, std::string_view preview,
                                 const std::vector<std::string>& items, float width) {
    ImGui::SetNextItemWidth(width);
    const bool open = ImGui::BeginCombo(label_string(label).c_str(), label_string(preview).c_str());
    // Must come before the items are drawn, since each of them becomes the last item and adds a
    // record of its own.
    note_under_popup(WidgetKind::Combo, label, open);
    // The last record is still the combo's own. Its open flag, "1" or "0", is replaced by the
    // preview text.
    if (active_recorder != nullptr && !active_recorder->widgets.empty()) {
        active_recorder->widgets.back().value = std::string(preview);
    }
    if (!open) return std::nullopt;
    std::optional<std::size_t> picked;
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The position is part of each item's id, so two items with the same text can still be
        // told apart when clicked.
        ImGui::PushID(static_cast<int>(i));
        if (selectable(items[i], items[i] == preview)) picked = i;
        ImGui::PopID();
    }
    ImGui::EndCombo();
    return picked;
}

bool drag_int(std::string_view label, int* value, float speed, int min, int max, const char* format) {
    const bool changed =
        ImGui::DragInt(label_string(label).c_str(), value, speed, min, max, format, ImGuiSliderFlags_AlwaysClamp);
    note(WidgetKind::DragInt, label, std::to_string(*value));
    return changed;
}

bool drag_float(std::string_view label, float* value, float speed, float min, float max, const char* format) {
    const bool changed = ImGui::DragFloat(label_string(label).c_str(), value, speed, min, max, format,
                                          ImGuiSliderFlags_AlwaysClamp | ImGuiSliderFlags_NoRoundToFormat);
    char shown[32];
    // Recorded independently of the display format: 0.5 is noted as "0.5" even when the format
    // shows fewer digits.
    std::snprintf(shown, sizeof shown, "%g", static_cast<double>(*value));
    note(WidgetKind::DragFloat, label, shown);
    return changed;
}

bool hyperlink(std::string_view label, std::string_view target) {
    const std::string_view shown = visible_label(label);
    // InvisibleButton asserts that its size is not zero, so the label needs some text before any
    // "##".
    const ImVec2 size = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size());
    // Remembered before the button is submitted, because that moves the cursor on and the text has
    // to be drawn over the button's area.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(label_string(label).c_str(), size);
    const bool hovered = ImGui::IsItemHovered();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(at, pack(kLinkBlue), shown.data(), shown.data() + shown.size());
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        draw->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), pack(kLinkBlue));
    }
    note(WidgetKind::Hyperlink, shown, std::string(target), {}, kLinkBlue);
    return clicked;
}

// ---- Indicators ----

void spinner(std::string_view id) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // ImGui sets this when the window's contents need not be laid out, for instance while it is
    // collapsed; nothing is drawn or recorded then.
    if (window->SkipItems) return;
    const float height = ImGui::GetTextLineHeight();
    const float radius = height * 0.4f;
    const ImVec2 at = window->DC.CursorPos;
    const ImRect box(at, ImVec2(at.x + height, at.y + height));
    ImGui::ItemSize(box);
    const ImGuiID item_id = window->GetID(id.data(), id.data() + id.size());
    // The space is already claimed by ItemSize, so a spinner that is clipped away keeps the layout
    // steady. It leaves no record in that case.
    if (!ImGui::ItemAdd(box, item_id)) return;

    const ImVec2 centre((box.Min.x + box.Max.x) * 0.5f, (box.Min.y + box.Max.y) * 0.5f);
    // The angle follows the clock at 6 radians a second, about one turn in 1.05 seconds, so the
    // speed does not depend on the frame rate.
    const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    constexpr float kArc = IM_PI * 1.5f;
    ImDrawList* draw = window->DrawList;
    draw->PathClear();
    constexpr int kSegments = 24;
    // Both ends are included: 25 points bound 24 pieces of the three-quarter circle, 11.25 degrees
    // each.
    for (int i = 0; i <= kSegments; ++i) {
        const float a = start + kArc * static_cast<float>(i) / static_cast<float>(kSegments);
        draw->PathLineTo(ImVec2(centre.x + std::cos(a) * radius, centre.y + std::sin(a) * radius));
    }
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, height * 0.12f);
    note(WidgetKind::Spinner, {});
}

void progress_bar(float fraction, ImVec2 size, std::string_view overlay) {
    const std::string text_over(overlay);
    // Without an overlay a null pointer is passed, which makes ImGui write its own percentage.
    // That text is not recorded; the fraction is, with three decimals, so 0.5 becomes "0.500".
    ImGui::ProgressBar(fraction, size, overlay.empty() ? nullptr : text_over.c_str());
    char value[32];
    std::snprintf(value, sizeof value, "%.3f", static_cast<double>(fraction));
    note(WidgetKind::ProgressBar, overlay, value);
}

// ---- Layout ----

void space(float points) {
    ImGui::Dummy(ImVec2(0.0f, points));
}

void separator() {
    ImGui::Separator();
    note(WidgetKind::Separator, {});
}

void vertical_separator() {
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    // The bar as text tells a vertical separator's record from a horizontal one, whose text is
    // empty.
    note(WidgetKind::Separator, "|");
}

// ---- Menus, tabs, headers ----

bool begin_menu(std::string_view label, bool enabled) {
    const bool open = ImGui::BeginMenu(label_string(label).c_str(), enabled);
    // An open menu is already the current window here. The caller must match a true result with
    // end_menu(), and must not call it after false.
    note_under_popup(WidgetKind::Menu, label, open);
    return open;
}

void end_menu() {
    ImGui::EndMenu();
}

bool menu_item(std::string_view label, bool enabled) {
    const bool chosen = ImGui::MenuItem(label_string(label).c_str(), nullptr, false, enabled);
    note(WidgetKind::MenuItem, label);
    return chosen;
}

bool begin_tab_item(std::string_view label, ImGuiTabItemFlags flags) {
    // The null pointer leaves the tab without a close button. As with menus, only a true result is
    // followed by the end call.
    const bool open = ImGui::BeginTabItem(label_string(label).c_str(), nullptr, flags);
    note(WidgetKind::TabItem, label, open ? "1" : "0");
    return open;
}

void end_tab_item() {
    ImGui::EndTabItem();
}

bool collapsing_header(std::string_view label, ImGuiTreeNodeFlags flags) {
    const bool open = ImGui::CollapsingHeader(label_string(label).c_str(), flags);
    note(WidgetKind::CollapsingHeader, label, open ? "1" : "0");
    return open;
}

// ---- Appended by the main view ----

namespace {

// ImGui hands its callback a single user pointer, so the string to grow and the filter to apply
// travel together. Neither is owned.
struct FilteredText {
    std::string* value;
    std::string (*filter)(std::string_view);
};

int filter_after_edit(ImGuiInputTextCallbackData* data) {
    auto* target = static_cast<FilteredText*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        target->value->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = target->value->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        const std::string_view typed(data->Buf, static_cast<std::size_t>(data->BufTextLen));
        const std::string kept = target->filter(typed);
        // The text is replaced only when the filter changed it, because the rewrite leaves the
        // cursor at the end. With a filter that drops digits, "ab1" becomes "ab", while "ab" is
        // left alone and the cursor stays put.
        if (kept != typed) {
            data->DeleteChars(0, data->BufTextLen);
            data->InsertChars(0, kept.data(), kept.data() + kept.size());
        }
    }
    return 0;
}

}  // namespace

bool input_text_filtered(std::string_view label, std::string_view hint, std::string& value,
                         std::string (*filter)(std::string_view)) {
    // May live on the stack, since ImGui runs the callback only within the call below.
    FilteredText target{&value, filter};
    const bool changed = ImGui::InputTextWithHint(
        label_string(label).c_str(), label_string(hint).c_str(), value.data(), value.capacity() + 1,
        ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit, filter_after_edit, &target);
    note(WidgetKind::InputText, label, value);
    return changed;
}

bool begin_dialog(const char* id, float width, bool fixed_width) {
    // Called in every frame that shows the dialog, so the popup is opened only when it is not open
    // yet. All three calls hash the id under the same id stack and therefore mean the same popup.
    if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
    if (fixed_width) {
        // A height of 0 leaves that axis to fit the content.
        ImGui::SetNextWindowSize(ImVec2(width, 0.0f));
    } else {
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    }
    return ImGui::BeginPopupModal(id, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar);
}

void end_dialog() { ImGui::EndPopup(); }

bool begin_card(float margin) {
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(margin, margin));
    const bool open = ImGui::BeginTable("card", 1, ImGuiTableFlags_BordersOuter | ImGuiTableFlags_NoSavedSettings);
    // Popped before the early return, so the style stack is balanced whether or not the table
    // opened.
    ImGui::PopStyleVar();
    if (!open) return false;
    // Content needs a current cell, so the only row and column are entered here on the caller's
    // behalf.
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    return true;
}

void end_card() { ImGui::EndTable(); }

namespace {

void tooltip_if(bool hovered, std::string_view s) {
    // Empty text opens no tooltip at all rather than an empty box. A tooltip that does show is
    // drawn through text() and so gets recorded as well.
    if (!hovered || s.empty()) return;
    ImGui::BeginTooltip();
    text(s);
    ImGui::EndTooltip();
}

bool frame_requested = false;

}  // namespace

void hover_text(std::string_view s) { tooltip_if(ImGui::IsItemHovered(), s); }

void hover_text_even_disabled(std::string_view s) {
    tooltip_if(ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled), s);
}

void request_frame_now() { frame_requested = true; }

// Reads and clears in one step, so several requests made before a take count as one.
bool take_frame_request() { return std::exchange(frame_requested, false); }

}  // namespace brenmoor

namespace brenmoor {

// ---- Shapes the screens repeat ----

std::optional<std::size_t> tab_row(const std::vector<std::string>& labels, std::size_t selected) {
    std::optional<std::size_t> picked;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // The width leaves out any "##" part. Labels that read the same need different keys after
        // it, or their tabs would share an id.
        if (selectable(labels[i], i == selected, 0, ImVec2(label_width(labels[i]), 0.0f))) picked = i;
    }
    return picked;
}

bool remove_button() {
    // Converted once, on the first call. The label has no key of its own, so a list with several
    // of these buttons must give each row its own id scope.
    static const std::string label = ui_text("\U0001F5D1 Remove");
    return button(label);
}

bool text_selectable(std::string_view label) {
    const std::string_view shown = visible_label(label);
    return selectable(label, false, 0, ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()));
}

std::optional<std::size_t> list_combo(std::string_view label, std::string_view preview,
                                      const std::vector<std::string>* items, std::string_view placeholder,
                                      float width, bool enabled) {
    std::vector<std::string> waiting;
    if (items == nullptr && !placeholder.empty()) waiting.emplace_back(placeholder);
    ImGui::BeginDisabled(!enabled);
    const auto picked = combo(label, preview, items != nullptr ? *items : waiting, width);
    ImGui::EndDisabled();
    // While the list is missing, a click on the placeholder also yields a position, which would
    // mean nothing to the caller, so it is dropped.
    return items != nullptr ? picked : std::nullopt;
}

DialogChoice dialog_footer(const std::optional<std::string>& error, std::string_view apply_label,
                           std::string_view note) {
    if (error) {
        space(6.0f);
        text_wrapped_coloured(kErrorRed, *error);
    }
    space(12.0f);
    DialogChoice choice = DialogChoice::None;
    if (button(apply_label)) choice = DialogChoice::Apply;
    ImGui::SameLine();
    // Tested after the apply button, so cancelling wins if both happen in one frame. The button
    // has to be the first operand: the other way round, a press of Escape would skip drawing it in
    // that frame.
    if (button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) choice = DialogChoice::Cancel;
    if (!note.empty()) {
        ImGui::SameLine();
        // Here the name means the parameter, which hides the recording function; text() does the
        // recording.
        text(note);
    }
    return choice;
}

}  // namespace brenmoor
