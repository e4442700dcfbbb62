// SPDX-License-Identifier: GPL-3.0-or-later
// The Timeline tab's monitor: the canvas previews, the list of clips under
// the playhead, the play button and progress, and the picture-in-picture
// inset of the top clip (the "Inset" button, the wheel that sizes it and the
// drag that moves it). Also the Text tab that lists the titles.
//
// Index:
//   [geometry]  kelvra_monitor_area, kelvra_inset_control, kelvra_inset_clip, kelvra_inset_bounds
//   [press]     kelvra_monitor_press, kelvra_monitor_drag
//   [draw]      kelvra_draw_monitor, kelvra_draw_other
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/palette.h"
#include "editor/app.h"
#include "editor/editor.h"
#include "editor/history.h"
#include "editor/text_tab.h"
#include "editor/workspace.h"
#include "media/titles.h"
#include "media/video.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "project/timeline_map.h"

namespace {

// Each wheel notch changes the inset scale by this much, clamped between kSmallest and
// kInsetLargest.
constexpr double kWheelStep = 0.04;
constexpr double kInsetLargest = 0.98;
constexpr double kSmallest = 0.1;
// Drag offsets are fractions of the picture's size, so the inset can move up to three picture
// widths or heights off centre.
constexpr double kOffsetLimit = 3.0;

// Scale 1 is full frame, so only a scale strictly between 0 and 1 counts as an inset.
bool is_inset(const Clip& clip) { return clip.transform.scale > 0 && clip.transform.scale < 1; }

}  // namespace

// ---------------------------------------------------------------- [geometry]

Rect* kelvra_monitor_area(Rect* out, const KelvraApp* app) {
  *out = Rect{185, 77, app->layout_width - 348, app->timeline_top - 117};
  return out;
}

void kelvra_monitor_controls(KelvraApp* app) {
  const Rect area = app->monitor_area;
  const int32_t bottom = area.y + area.height;
  // The play button sits at the left below the monitor, and the scrub track follows 35 pixels from
  // the area's left edge.
  app->monitor_play = Rect{area.x + 2, bottom + 7, 28, 24};
  // The readout's 120 pixels and the inset button's place stay clear of the track.
  const int32_t track = area.width - 40 - 125 - (kelvra_inset_clip(app) >= 0 ? 63 : 0);
  // Example: a 600-pixel area with an inset clip gives 600 - 40 - 125 - 63 = 372. A track of 40
  // pixels or less becomes an empty rectangle, which scrubbing and drawing treat as absent.
  app->monitor_scrub = track > 40 ? Rect{area.x + 35, bottom + 7, track, 24} : Rect{};
}

void kelvra_monitor_scrub(KelvraApp* app, int32_t x) {
  const Rect bar = app->monitor_scrub;
  if (bar.width <= 8) return;
  // The 4-pixel margins match half the 8-pixel knob. Example: a bar at x 100 that is 408 wide with
  // a click at 304 gives (304 - 104) / 400 = 0.5, half the timeline.
  const double fraction = std::clamp(static_cast<double>(x - bar.x - 4) / (bar.width - 8), 0.0, 1.0);
  app->timeline_playhead = fraction * app->project.timeline_end;
  app->transport_mode = TRANSPORT_TIMELINE;
  kelvra_seek(app);
  app->needs_redraw = 1;
}

Rect* kelvra_inset_control(Rect* out, const KelvraApp* app) {
  *out = Rect{app->layout_width - 221, app->timeline_top - 33, 56, 24};
  return out;
}

// Gives the clip of stack[0] only when the primary canvas's bit is set in the canvas mask and at
// least two video clips stack at the playhead; otherwise it gives -1.
int64_t kelvra_inset_clip(const KelvraApp* app) {
  const uint32_t primary = kelvra_canvas_index(kelvra_canvas_id(&app->project));
  if ((kelvra_canvas_mask(&app->project) & (1u << primary)) == 0) return -1;
  uint64_t stack[KELVRA_STACK_MAX];
  if (kelvra_video_stack(&app->project, app->timeline_playhead, stack) < 2) return -1;
  return static_cast<int64_t>(stack[0]);
}

// Computes the on-screen rectangle of a transformed clip. It starts from the video's size, fitted
// or covering the canvas, then multiplies by scale, centres the result and shifts it by x and y as
// fractions of the canvas size.
Rect* kelvra_inset_bounds(Rect* out, const KelvraApp* app, Rect canvas, const Transform* transform) {
  double cover_width = canvas.width;
  double cover_height = canvas.height;
  uint32_t vw = 0;
  uint32_t vh = 0;
  // Without the program video's dimensions, the canvas size itself is the base.
  if (kelvra_video_dimensions(app->program_video, &vw, &vh)) {
    // As the painter places it: covering the canvas, or whole inside it for the fitted aspects.
    const double sy = static_cast<double>(canvas.height) / vh;
    const double sx = static_cast<double>(canvas.width) / vw;
    const double m = transform->aspect == KELVRA_ASPECT_FILL ? std::max(sy, sx) : std::min(sy, sx);
    cover_width = vw * m;
    cover_height = vh * m;
  }
  // Example: an 800x450 canvas with a 1920x1080 video gives m = 0.4167 and a base of 800x450.
  // Scale 0.25 makes it about 200x113, and x 0.25 places its left edge at canvas.x + 300 + 200.
  out->width = kelvra_round(cover_width * transform->scale);
  out->height = kelvra_round(cover_height * transform->scale);
  out->x = canvas.x + kelvra_round((canvas.width - out->width) * 0.5 + canvas.width * transform->x);
  out->y = canvas.y + kelvra_round((canvas.height - out->height) * 0.5 + canvas.height * transform->y);
  return out;
}

// ------------------------------------------------------------------- [press]

bool kelvra_monitor_press(KelvraApp* app, const UiInput* event) {
  // Only the Timeline tab with an inset candidate under the playhead takes these events.
  if (app->active_tab != KELVRA_TAB_TIMELINE) return false;
  const int64_t index = kelvra_inset_clip(app);
  if (index < 0) return false;
  Clip& clip = app->project.clips[index];
  Transform& transform = clip.transform;
  const bool press = event->pointer == UI_POINTER_PRESS;
  const bool on_button = press && kelvra_hit(app->inset_button, event);
  Rect picture;
  kelvra_primary_picture(&picture, app);
  // A full-frame clip reacts only to a press on the Inset button. When the undo step cannot open,
  // the press is still consumed and nothing changes.
  if (!is_inset(clip)) {
    if (!on_button) return false;
    if (!kelvra_history_begin(app)) return true;
    // The default size leaves the inset at most 43% of the picture's height and 36% of its width,
    // but never below kSmallest; 0.15 is used when the picture is empty.
    double scale = 0.15;
    if (picture.width > 0 && picture.height > 0) {
      const Transform whole{0, 0, 1, 0, KELVRA_ASPECT_FILL};
      Rect full;
      kelvra_inset_bounds(&full, app, picture, &whole);
      scale = std::max(std::min(picture.height * 0.43 / std::max(full.height, 1),
                                picture.width * 0.36 / std::max(full.width, 1)),
                       kSmallest);
    }
    const Transform& memory = app->inset_memory;
    // A remembered placement is reused only when it was stored for this same clip id and its scale
    // was an inset scale.
    const bool remembered = std::strcmp(app->inset_memory_id, clip.id) == 0 && memory.scale > 0 && memory.scale < 1;
    // Without a remembered placement, the inset starts a quarter of the canvas right of centre and
    // 0.23 above it.
    transform = remembered ? Transform{memory.x, memory.y, memory.scale, 1, 0} : Transform{0.25, -0.23, scale, 1, 0};
    return true;
  }
  // Pressing the button on an inset stores its transform and clip id so a later press can restore
  // them, then returns the clip to full frame.
  if (on_button) {
    if (!kelvra_history_begin(app)) return true;
    app->inset_memory = transform;
    std::snprintf(app->inset_memory_id, sizeof app->inset_memory_id, "%s", clip.id);
    transform = Transform{0, 0, 1, 1, 0};
    return true;
  }
  Rect inset;
  Transform placed = transform;
  // The bounds use the canvas's aspect for this clip so the hit area matches what is painted.
  placed.aspect = kelvra_canvas_aspect(&clip, kelvra_canvas_index(kelvra_canvas_id(&app->project)));
  kelvra_inset_bounds(&inset, app, picture, &placed);
  // Both the wheel and the drag need the pointer over the picture and over the inset itself.
  if (!kelvra_hit(picture, event) || !kelvra_hit(inset, event)) return false;
  if (event->pointer == UI_POINTER_WHEEL && event->wheel != 0) {
    const double step = event->wheel > 0 ? kWheelStep : -kWheelStep;
    const double scale = std::clamp(transform.scale + step, kSmallest, kInsetLargest);
    // An undo step opens only when the clamped scale actually changes. The wheel is consumed and a
    // redraw requested either way.
    if (scale != transform.scale && kelvra_history_begin(app)) {
      transform.scale = scale;
      transform.edited = 1;
    }
    app->needs_redraw = 1;
    return true;
  }
  if (!press) return false;
  // The drag keeps the starting x and y offsets in the drag_start_in and drag_start_out fields,
  // and the press point, so each move is measured from the start.
  app->inset_clip_index = static_cast<uint64_t>(index);
  app->drag_kind = KELVRA_DRAG_INSET_MOVE;
  app->drag_start_in = transform.x;
  app->drag_start_out = transform.y;
  app->press_x = event->x;
  app->press_y = event->y;
  return true;
}

void kelvra_monitor_drag(KelvraApp* app, const UiInput* event) {
  // The index check skips moves once the dragged clip index is past the clip count.
  if (app->inset_clip_index >= app->project.clip_count) return;
  Rect picture;
  kelvra_primary_picture(&picture, app);
  if (picture.width <= 0 || picture.height <= 0) return;
  Transform& transform = app->project.clips[app->inset_clip_index].transform;
  // The pixel movement divided by the picture size gives the offset change. Example: 80 pixels
  // across an 800-pixel-wide picture adds 0.1 to x.
  transform.x = std::clamp(static_cast<double>(event->x - app->press_x) / picture.width + app->drag_start_in,
                           -kOffsetLimit, kOffsetLimit);
  transform.y = std::clamp(static_cast<double>(event->y - app->press_y) / picture.height + app->drag_start_out,
                           -kOffsetLimit, kOffsetLimit);
  transform.edited = 1;
}

// -------------------------------------------------------------------- [draw]

void kelvra_draw_monitor(KelvraApp* app) {
  const Rect area = app->monitor_area;
  // A 149-pixel column to the right of the monitor lists the clips under the playhead.
  const Rect column{area.x + area.width + 3, area.y, 149, area.height};
  kelvra_fill(app, area, PALETTE_PICTURE);
  kelvra_fill(app, column, PALETTE_BAR);
  kelvra_draw_canvases(app);
  const int64_t inset = kelvra_inset_clip(app);
  if (inset >= 0) {
    const bool on = is_inset(app->project.clips[inset]);
    kelvra_box(app, app->inset_button, on ? "✓ Inset" : "Inset", on);
  }

  const Project& project = app->project;
  const double t = app->timeline_playhead;
  int32_t y = area.y + 2;
  // Each clip whose span [at, at + length) holds the playhead gets a 25-pixel row, until the rows
  // pass the bottom of the layout.
  for (uint64_t i = 0; i < project.clip_count && y < app->layout_height; ++i) {
    const Clip& clip = project.clips[i];
    if (!(clip.at <= t && t < clip.at + kelvra_clip_length(&clip))) continue;
    kelvra_text(app->painter, Rect{column.x + 5, y, 141, 24}, clip.name, PALETTE_PRIMARY_TEXT, false);
    y += 25;
  }

  kelvra_box(app, app->monitor_play, app->playing ? "Ⅱ" : "▶", app->playing != 0);
  const Rect bar = app->monitor_scrub;
  if (bar.width <= 0) return;
  kelvra_fill(app, Rect{bar.x, bar.y + 11, bar.width, 4}, PALETTE_BORDER);
  const double end = project.timeline_end;
  // The knob uses the same 8-pixel inset mapping as scrubbing, and stays at the start when the
  // timeline has no length.
  const int32_t knob = end > 0 ? static_cast<int32_t>((bar.width - 8) * std::clamp(t / end, 0.0, 1.0)) : 0;
  kelvra_shape(app->painter, Rect{bar.x + knob, bar.y + 6, 8, 14}, 3, PALETTE_SELECTED);
  char readout[48];
  // Formats seconds as minutes and zero-padded seconds. Example: 75.5 gives "1:15.50"; negative
  // times show as 0:00.00.
  const auto clock = [](double seconds, char* out, size_t size) {
    const double s = std::max(seconds, 0.0);
    const int minutes = static_cast<int>(s / 60);
    std::snprintf(out, size, "%d:%05.2f", minutes, s - minutes * 60.0);
  };
  char now[20];
  char whole[20];
  clock(t, now, sizeof now);
  clock(end, whole, sizeof whole);
  std::snprintf(readout, sizeof readout, "%s / %s", now, whole);
  kelvra_text(app->painter, Rect{bar.x + bar.width + 6, bar.y, 119, bar.height}, readout, PALETTE_SECONDARY_TEXT, false);
}

void kelvra_draw_other(KelvraApp* app) {
  // Only the Text tab draws here.
  if (app->active_tab != KELVRA_TAB_TEXT) return;  // the Render tab draws its own view
  kelvra_text_draw(app);
}
