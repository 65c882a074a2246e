// The window's first size and place: the size asked for, unless the window with its frame would
// not fit the monitor's work area (the screen less task bars and panels), as on a 1080-pixel
// screen at 200 %; then as large as fits, centred in the work area.
#pragma once

#include <optional>

namespace brenmoor {

struct ScreenBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const ScreenBox&) const = default;
};

// The decorations around the window's content, in screen units.
struct WindowFrame {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// None when the window's content box `window` fits `work_area` with its frame (or the work area
// is unknown: empty); else the content box to take instead.
std::optional<ScreenBox> window_box_within(ScreenBox window, WindowFrame frame, ScreenBox work_area);

}  // namespace brenmoor
