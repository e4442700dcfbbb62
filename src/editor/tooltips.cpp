// SPDX-License-Identifier: GPL-3.0-or-later
// Names for the clip controls that show only an icon or a dial: the one the
// pointer rests on says what it is in a small box above it.
#include <cstring>

#include "base/palette.h"
#include "editor/app.h"
#include "editor/editor.h"
#include "editor/workspace.h"
#include "platform/painter.h"
#include "platform/ui.h"

namespace {

// Pairs an index into app->clip_controls with the text shown while the pointer rests on that
// control.
struct Tip {
  uint32_t control;
  const char* text;
};

// When two controls' rectangles overlap, the entry listed later wins, because kelvra_hover keeps
// the last match.
const Tip kTips[] = {
    {SEQUENCE_CUT, "Cut: play the range once"},
    {SEQUENCE_LOOP, "Loop: repeat the range"},
    {SEQUENCE_FADE_IN, "Fade in (drag up or down)"},
    {SEQUENCE_FADE_OUT, "Fade out (drag up or down)"},
    {SEQUENCE_GAIN, "Gain in dB (drag up or down)"},
    {SEQUENCE_VIDEO, "Video: show the clip's pictures"},
    {SEQUENCE_AUDIO, "Audio: sound the clip"},
    {SEQUENCE_ASPECT, "Aspect: fit, fill, or fit over a blur (right-click a canvas for its own)"},
};

}  // namespace

// hover_control holds a control index plus one, so that 0 means no control; this maps it back,
// e.g. SEQUENCE_CUT + 1 gives the Cut text, and 0 or any value not in the table gives null.
const char* kelvra_tooltip_text(uint32_t control) {
  for (const Tip& tip : kTips)
    if (tip.control + 1 == control) return tip.text;
  return nullptr;
}

void kelvra_hover(KelvraApp* app, bool over, int32_t x, int32_t y) {
  uint32_t under = 0;
  // Hovering counts only on the Timeline tab, with at least one clip and no drag under way;
  // otherwise under stays 0 and the tooltip clears.
  const bool controls = over && app->active_tab == KELVRA_TAB_TIMELINE && app->project.clip_count > 0 &&
                        app->drag_kind == KELVRA_DRAG_NONE;
  for (const Tip& tip : kTips) {
    const Rect r = app->clip_controls[tip.control];
    if (controls && x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) under = tip.control + 1;
  }
  // Repaints only when the hovered control changes, so moving within one control costs no frame.
  if (under != app->hover_control) app->needs_redraw = 1;
  app->hover_control = under;
}

void kelvra_draw_tooltip(KelvraApp* app) {
  const char* text = kelvra_tooltip_text(app->hover_control);
  if (text == nullptr || app->active_tab != KELVRA_TAB_TIMELINE) return;
  // text is non-null only for a value taken from the table, so hover_control is at least 1 here.
  const Rect control = app->clip_controls[app->hover_control - 1];
  // Width is estimated at 7 px per byte plus 12 px padding, e.g. "Loop: repeat the range" (22
  // bytes) gives 166 px.
  const int32_t width = static_cast<int32_t>(std::strlen(text)) * 7 + 12;
  int32_t x = control.x + control.width / 2 - width / 2;
  if (x + width > app->layout_width - 4) x = app->layout_width - 4 - width;
  // The left clamp runs after the right one, so it wins when the box is wider than the window.
  if (x < 4) x = 4;
  // The box sits 26 px above the control's top and is 22 px tall, leaving a 4 px gap.
  const Rect box{x, control.y - 26, width, 22};
  kelvra_shape(app->painter, box, 3.0f, PALETTE_BORDER);
  kelvra_shape(app->painter, Rect{box.x + 1, box.y + 1, box.width - 2, box.height - 2}, 2.0f, PALETTE_BAR);
  kelvra_text(app->painter, box, text, PALETTE_PRIMARY_TEXT, true);
}
