#include "window/window_size_rules.hpp"

#include <algorithm>

namespace brenmoor {

std::optional<ScreenBox> window_box_within(ScreenBox window, WindowFrame frame, ScreenBox work_area) {
    if (work_area.width <= 0 || work_area.height <= 0) return std::nullopt;
    const int room_width = work_area.width - frame.left - frame.right;
    const int room_height = work_area.height - frame.top - frame.bottom;
    if (window.width <= room_width && window.height <= room_height) return std::nullopt;
    // A work area smaller than its own frame still leaves a window that can be grabbed.
    constexpr int kSmallest = 200;
    ScreenBox fitted;
    fitted.width = std::max(kSmallest, std::min(window.width, room_width));
    fitted.height = std::max(kSmallest, std::min(window.height, room_height));
    fitted.x = work_area.x + frame.left + std::max(0, (room_width - fitted.width) / 2);
    fitted.y = work_area.y + frame.top + std::max(0, (room_height - fitted.height) / 2);
    return fitted;
}

}  // namespace brenmoor
