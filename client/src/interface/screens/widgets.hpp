// The widgets the screens draw with: thin wrappers over Dear ImGui that, while a recorder is
// active, note per frame what each widget showed (kind, text, id, rectangle, enabled, colour,
// font and value). Tests read these notes to find a widget by its text and press it; the
// window never activates a recorder, so there the wrappers cost one pointer check.
//
// Every text passed in is already converted for display (ui_text); labels may carry an
// ImGui "##key" suffix, which is not shown and not recorded as text.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenmoor {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};

// Colours that carry meaning.
inline constexpr Rgb kErrorRed{255, 0, 0};
inline constexpr Rgb kRunningGreen{46, 160, 67};
inline constexpr Rgb kDownloadingAmber{196, 160, 46};
inline constexpr Rgb kDangerButtonRed{180, 40, 40};
inline constexpr Rgb kWhite{255, 255, 255};

ImVec4 to_imvec4(Rgb colour);
Rgb to_rgb(const ImVec4& colour);

enum class WidgetKind {
    Text,
    Button,
    Selectable,
    Checkbox,
    InputText,
    DragInt,
    DragFloat,
    Hyperlink,
    Spinner,
    ProgressBar,
    Separator,
    Menu,
    MenuItem,
    TabItem,
    CollapsingHeader,
    Combo,
};

struct WidgetRecord {
    WidgetKind kind = WidgetKind::Text;
    std::string text;        // what it shows: the label without its "##" part, or the text
    ImGuiID id = 0;          // the item's ImGui id (0 for plain text)
    std::string window;      // name of the window it was drawn in
    ImVec2 min;              // screen rectangle
    ImVec2 max;
    // The part of it that can be seen: a scrolling region's clip rectangle cuts it (empty, with
    // shown_min past shown_max, for one scrolled out of view).
    ImVec2 shown_min;
    ImVec2 shown_max;
    bool enabled = true;
    Rgb colour;              // text colour
    std::optional<Rgb> fill; // background colour, when the widget sets its own
    const ImFont* font = nullptr;
    // Checkbox and selectable: "1" / "0"; input text: its content; drag: its number;
    // hyperlink: its target; progress bar: the fraction; menu, header, tab: "1" when open.
    std::string value;
};

// While set, every wrapper appends its record to `widgets`. Clear it between frames.
struct WidgetRecorder {
    std::vector<WidgetRecord> widgets;
};

// Whether any of the widget can be seen (it is not scrolled out of view).
bool is_shown(const WidgetRecord& widget);
// Whether the parts of two recorded widgets that can be seen overlap (touching edges do not
// count): a widget scrolled out of view overlaps nothing.
bool overlaps(const WidgetRecord& a, const WidgetRecord& b);

// Makes `recorder` the active one (nullptr: none). The window never sets one.
void set_widget_recorder(WidgetRecorder* recorder);
WidgetRecorder* widget_recorder();

// ---- Text ----
void text(std::string_view s);
void text_coloured(Rgb colour, std::string_view s);
// The toolkit's weak text style.
void text_dimmed(std::string_view s);
// Text in a given font (the strong or the heading style).
void text_in_font(const ImFont* font, std::string_view s);
// Text wrapped at the right edge of the content region.
void text_wrapped(std::string_view s);
void text_wrapped_coloured(Rgb colour, std::string_view s);

// ---- Buttons and choices ----
bool button(std::string_view label, bool enabled = true);
bool coloured_button(std::string_view label, Rgb fill, Rgb text_colour, bool enabled = true,
                     ImVec2 size = ImVec2(0, 0));
bool selectable(std::string_view label, bool selected, ImGuiSelectableFlags flags = 0,
                ImVec2 size = ImVec2(0, 0));
// Returns true when the user changed *value.
bool checkbox(std::string_view label, bool* value);
// Returns true when the user changed the text.
bool input_text_with_hint(std::string_view label, std::string_view hint, std::string& value,
                          ImGuiInputTextFlags flags = 0);
bool drag_int(std::string_view label, int* value, float speed, int min, int max,
              const char* format = "%d");
// A value typed or dragged as it is, not rounded to what `format` shows (0.5 stays 0.5).
bool drag_float(std::string_view label, float* value, float speed, float min, float max, const char* format);
// A multi-line text box `size` points large (a width of -1: the full width), with a hint shown
// while it is empty. Returns true when the user changed the text.
bool input_text_multiline(std::string_view label, std::string_view hint, std::string& value, ImVec2 size);
// A combo box `width` points wide showing `preview`; its list offers `items`. Returns the
// position of the item the user picked in this frame, if any. Recorded with the preview as its
// value; the open list's items are recorded as selectables.
std::optional<std::size_t> combo(std::string_view label, std::string_view preview,
                                 const std::vector<std::string>& items, float width);
// Underlined-on-hover link text; returns true when clicked (the caller opens `target`).
bool hyperlink(std::string_view label, std::string_view target);

// ---- Indicators ----
// A turning arc of the text height; `id` keeps separate spinners apart.
void spinner(std::string_view id);
void progress_bar(float fraction, ImVec2 size = ImVec2(-1.0f, 0.0f), std::string_view overlay = {});

// ---- Layout ----
void space(float points);
void separator();
void vertical_separator();

// ---- Menus, tabs, headers ----
bool begin_menu(std::string_view label, bool enabled = true);
void end_menu();
bool menu_item(std::string_view label, bool enabled = true);
bool begin_tab_item(std::string_view label, ImGuiTabItemFlags flags = 0);
void end_tab_item();
bool collapsing_header(std::string_view label, ImGuiTreeNodeFlags flags = 0);

// A row of tabs: selectables as wide as their labels, side by side, the one at `selected`
// highlighted. Returns the position clicked in this frame, if any. The row ends after the last
// tab (SameLine continues it).
std::optional<std::size_t> tab_row(const std::vector<std::string>& labels, std::size_t selected);
// "🗑 Remove", the button that takes a row out of a list.
bool remove_button();
// A selectable as wide as its text: in a grid sized to its content, a full-width one would
// claim the whole row.
bool text_selectable(std::string_view label);

// A combo box offering a list that may not have arrived: without `items` (nullptr) it offers
// the single `placeholder` (nothing when empty), which picks nothing. Disabled unless `enabled`.
std::optional<std::size_t> list_combo(std::string_view label, std::string_view preview,
                                      const std::vector<std::string>* items, std::string_view placeholder,
                                      float width, bool enabled = true);

// The label's shown part: everything before "##".
std::string_view visible_label(std::string_view label);
// The width of the label's shown part in the current font.
float label_width(std::string_view label);
// The width of a button showing `label`, for laying buttons out from the right.
float button_width(std::string_view label);

// ---- Appended by the main view ----

// A text box whose content is passed through `filter` after every edit, inside the widget, so
// rejected characters vanish as they are typed or pasted. Returns true when the text changed.
bool input_text_filtered(std::string_view label, std::string_view hint, std::string& value,
                         std::string (*filter)(std::string_view));
// A modal dialog without a title bar, opened on its first frame: `width` points wide, or at
// least `width` wide when not `fixed_width`. When it returns true, end it with end_dialog().
bool begin_dialog(const char* id, float width, bool fixed_width);
void end_dialog();

// The foot of a dialog: the last error (wrapped, in red) when there is one, then the apply
// button, "Cancel" and an optional note on one line. Escape counts as "Cancel".
enum class DialogChoice { None, Apply, Cancel };
DialogChoice dialog_footer(const std::optional<std::string>& error, std::string_view apply_label,
                           std::string_view note = {});

// A framed card (a one-column table with `margin` around its content). When it returns true,
// end it with end_card().
bool begin_card(float margin);
void end_card();

// The hover text of the last widget.
void hover_text(std::string_view s);
// The same, also while the widget is disabled.
void hover_text_even_disabled(std::string_view s);

// Asks the window for the next frame at once instead of at its idle pace (an animation that
// must keep moving while nothing else happens); the window takes the request each frame.
void request_frame_now();
bool take_frame_request();

}  // namespace brenmoor
