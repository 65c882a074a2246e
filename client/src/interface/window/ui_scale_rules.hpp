// The interface's scale on a high-DPI monitor: what the monitor's content scale (1 at 96 DPI,
// 1.5 at 150 %, 2 at 200 %) makes of the window's logical points. Everything is laid out in
// logical points and drawn at that many pixels per point, with the fonts rasterised at the
// scaled size, so text stays crisp and nothing moves relative to anything else.
#pragma once

namespace brenmoor {

inline constexpr float kMinUiScale = 1.0f;
inline constexpr float kMaxUiScale = 4.0f;

// The scale for a monitor's content scale (the larger of its two axes), kept within
// [kMinUiScale, kMaxUiScale]; an unreadable value (zero, negative, not a number) is 1.
float ui_scale_for(float content_scale_x, float content_scale_y);

// Whether moving from `current` to `next` changes what is drawn (a change of under 1 % is none).
bool ui_scale_changed(float current, float next);

}  // namespace brenmoor
