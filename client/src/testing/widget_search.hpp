// How a test finds a widget among those a frame recorded: the one way both the headless frames
// (UiTest) and the real window (WindowDriver) use.
//
// A query names the widget's text, matched whole (Exact) or by its beginning (Prefix), its kind
// when it matters, and which of the matches counts from the top: 0 the first, 1 the second,
// kLast the last. UiTest asks for the first exact match, WindowDriver for the last match of a
// beginning, because its screens put the newest of several alike rows at the bottom.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "screens/widgets.hpp"

namespace brenmoor::testing_support {

enum class TextMatch { Exact, Prefix, Contains };

struct WidgetQuery {
    static constexpr int kLast = -1;

    std::string_view text;
    TextMatch match = TextMatch::Exact;
    std::optional<WidgetKind> kind = std::nullopt;
    int nth = 0;
};

inline bool matches(const WidgetRecord& w, const WidgetQuery& q) {
    if (q.kind && w.kind != *q.kind) return false;
    switch (q.match) {
        case TextMatch::Exact: return w.text == q.text;
        case TextMatch::Prefix: return w.text.starts_with(q.text);
        case TextMatch::Contains: return w.text.find(q.text) != std::string_view::npos;
    }
    return false;
}

// The matching widget the query names, or nullptr.
inline const WidgetRecord* find_widget(const std::vector<WidgetRecord>& widgets, const WidgetQuery& q) {
    const WidgetRecord* last = nullptr;
    int seen = 0;
    for (const WidgetRecord& w : widgets) {
        if (!matches(w, q)) continue;
        if (seen++ == q.nth) return &w;
        last = &w;
    }
    return q.nth == WidgetQuery::kLast ? last : nullptr;
}

// Every matching widget, from the top.
inline std::vector<const WidgetRecord*> find_widgets(const std::vector<WidgetRecord>& widgets, const WidgetQuery& q) {
    std::vector<const WidgetRecord*> out;
    for (const WidgetRecord& w : widgets) {
        if (matches(w, q)) out.push_back(&w);
    }
    return out;
}

}  // namespace brenmoor::testing_support
