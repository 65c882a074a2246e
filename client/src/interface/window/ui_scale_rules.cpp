/*
 * Reduces a monitor's two content scales to one bounded factor and filters out tiny changes.
 */
#include "window/ui_scale_rules.hpp"

#include <algorithm>
#include <cmath>

namespace brenmoor {

float ui_scale_for(float content_scale_x, float content_scale_y) {
    const float scale = std::max(content_scale_x, content_scale_y);
    // Infinity is caught here; the clamp would turn it into 4.
    if (!std::isfinite(scale) || scale <= 0.0f) return 1.0f;
    return std::clamp(scale, kMinUiScale, kMaxUiScale);
}

bool ui_scale_changed(float current, float next) { return std::fabs(next - current) >= 0.01f * current; }

}  // namespace brenmoor
