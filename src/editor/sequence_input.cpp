// SPDX-License-Identifier: GPL-3.0-or-later
// Editing the timeline with the pointer: presses and drags on the clip lanes
// (selecting, moving and scrubbing), the clip controls under them (mode, loop
// count, position slider, fade and gain knobs, switches, scroll bar) with
// their drags and wheel steps, and Duplicate and Remove.
//
// Index:
//   [lanes]     kelvra_sequence_press, kelvra_sequence_drag
//   [controls]  sequence_clip_controls_press, _drag, _wheel
//   [clips]     sequence_duplicate, sequence_remove
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "editor/app.h"
#include "editor/editor.h"
#include "editor/history.h"
#include "platform/clock.h"
#include "platform/ui.h"

namespace {

// Rounds half away from zero to steps of 1 / `per`.
double round_to(double value, double per) { return std::round(value * per) / per; }

// Converts a pointer x to seconds on the timeline: the pixels from the lanes' left edge divided by
// pixels_per_second, plus the scroll offset, floored at zero. With the lanes at x 200, 50 pixels
// per second and a scroll of 4 s, a pointer at x 300 gives 2 + 4 = 6 s. A pointer left of the
// lanes with no scroll gives 0.
double pointer_time(const KelvraApp* app, int32_t x) {
  return std::max((x - app->clip_lanes.x) / app->pixels_per_second + app->timeline_scroll, 0.0);
}

// The lane under a pointer `dy` pixels below the top of the lanes (3 at the top).
int32_t lane_at(int32_t dy) { return 3 - (dy - 18) / 22; }

// Casting selected_clip to unsigned turns -1 (no selection) into a huge value, so this one
// comparison rejects both no selection and an index past clip_count.
Clip* selected(KelvraApp* app) {
  return static_cast<uint64_t>(app->selected_clip) < app->project.clip_count ? &app->project.clips[app->selected_clip]
                                                                               : nullptr;
}

// Floors the gain at 0.01 before the logarithm, so a zero or negative gain reads as -40 dB instead
// of minus infinity.
double gain_decibels(double gain) { return 20 * std::log10(std::max(gain, 0.01)); }
// Inverse of gain_decibels, with the decibels first rounded to quarter steps: round(d * 4) / 4 /
// 20 is folded into one division by 80. For 3.1 dB, round(12.4) = 12, and 10^(12/80) ≈ 1.41.
double gain_of(double decibels) { return std::pow(10.0, std::round(decibels * 4) / 80); }

// Builds a fresh id from the clock in milliseconds and a per-app counter. The counter is bumped
// first, so two ids made in the same millisecond still differ. snprintf truncates the id to fit
// its buffer.
void new_clip_id(KelvraApp* app, Clip* clip) {
  app->clip_serial += 1;
  std::snprintf(clip->id, sizeof clip->id, "v3-%llu-%llu", static_cast<unsigned long long>(ui_time_ms()),
                static_cast<unsigned long long>(app->clip_serial));
}

}  // namespace

// ------------------------------------------------------------------- [lanes]

void kelvra_sequence_press(KelvraApp* app, const UiInput* event) {
  // A press on a clip selects it and arms a move drag. Any other press clears the selection and
  // starts scrubbing. Only dy 18 to 105 counts as the lane band. lane_at gives lane 3 for dy 18 to
  // 39, lane 2 for 40 to 61, and lane 0 for 84 to 105, because integer division gives each lane 22
  // pixels.
  const Rect lanes = app->clip_lanes;
  const Project& project = app->project;
  const int32_t dy = event->y - lanes.y;
  const double t = pointer_time(app, event->x);
  if (dy > 17 && dy < 106) {
    const uint32_t lane = static_cast<uint32_t>(lane_at(dy));
    // Walks the clips from last to first, so where clips overlap on a lane, the one later in the
    // array takes the press.
    for (uint64_t i = project.clip_count; i-- > 0;) {
      const Clip& clip = project.clips[i];
      // The hit span is half-open, [at, at + length). A press exactly on a clip's end misses it
      // and falls to an earlier clip in the array or to the scrub.
      if (clip.lane != lane || !(clip.at <= t && t < clip.at + kelvra_clip_length(&clip))) continue;
      // A press on the selected clip keeps it selected, for Delete or a drag.
      if (static_cast<int64_t>(i) != app->selected_clip) kelvra_select_clip(app, i);
      app->drag_kind = KELVRA_DRAG_CLIP_MOVE;
      app->press_x = event->x;
      app->press_y = event->y;
      // Stores the pointer's offset into the clip in seconds. The drag places the clip's start at
      // the pointer time minus this offset, so the clip does not jump under the pointer.
      app->drag_anchor = t - project.clips[i].at;
      return;
    }
  }
  // Uses the same unsigned test as selected(). It is true only when a valid clip was selected
  // before this press.
  const bool had_clip = static_cast<uint64_t>(app->selected_clip) < project.clip_count;
  if (had_clip) kelvra_clear_clip(app);
  // Below the ruler on the Sampling tab a press only drops the clip.
  if (!had_clip || !(dy > 17 && app->active_tab == KELVRA_TAB_SAMPLING)) kelvra_change_tab(app, KELVRA_TAB_TIMELINE);
  // Any press that hit no clip scrubs, including a press on the ruler. Later drag events move the
  // playhead through kelvra_sequence_drag.
  app->drag_kind = KELVRA_DRAG_TIMELINE_SCRUB;
  app->timeline_playhead = t;  // past the end too: the next clip may be placed after a gap
  kelvra_seek(app);
}

void kelvra_sequence_drag(KelvraApp* app, const UiInput* event) {
  // A scrub keeps the playhead within timeline_end, unlike the press. A move sets the start and
  // lane from the pointer, then snaps, closes a sub-frame gap and calls kelvra_sequence_end. This
  // order lets the gap check see the snapped position. Snapping is skipped with Shift held or snap
  // turned off.
  const double t = pointer_time(app, event->x);
  if (app->drag_kind == KELVRA_DRAG_TIMELINE_SCRUB) {
    app->timeline_playhead = std::min(app->project.timeline_end, t);
    kelvra_seek(app);
    return;
  }
  Clip* clip = selected(app);
  if (app->drag_kind != KELVRA_DRAG_CLIP_MOVE || clip == nullptr) return;
  // The start is the pointer time minus the press offset, floored at zero and rounded to
  // hundredths. A pointer at 7.347 s with an anchor of 1.2 gives 6.147, which is stored as 6.15.
  clip->at = round_to(std::max(t - app->drag_anchor, 0.0), 100);
  // Clamping to 0..3 pins the clip to the top or bottom lane when the pointer leaves the band.
  clip->lane = static_cast<uint32_t>(std::clamp(lane_at(event->y - app->clip_lanes.y), 0, 3));
  // Clears the snap marker. kelvra_snap_clip sets it again only when it finds a point.
  app->snap_time = -1;
  if (!app->project.snap_off && !event->shift) kelvra_snap_clip(app, clip);
  kelvra_close_small_gap(&app->project, clip);
  kelvra_sequence_end(app);
  app->dirty = 1;
}

// ---------------------------------------------------------------- [controls]

namespace {

// Maps a pointer x on the bar to a scroll that centres the visible window on the pointer's share
// of the span. The span is the timeline plus one second, or the visible width if that is longer.
// The result is clamped to [0, span - visible]. With 8 s visible and a 20 s timeline, the span is
// 21, and a pointer at the bar's middle gives 10.5 - 4 = 6.5 s.
void scroll_bar_drag(KelvraApp* app, int32_t x) {
  const Rect lanes = app->clip_lanes;
  const double visible = lanes.width / app->pixels_per_second;
  const double span = std::max(app->project.timeline_end + 1, visible);
  app->timeline_scroll = std::max(
      std::min(static_cast<double>(x - lanes.x) / lanes.width * span - 0.5 * visible, span - visible), 0.0);
}

// The slider runs 146 pixels from x 371. The fraction along it is scaled by drag_start_out, the
// range fixed at the press, then rounded to hundredths. With a 30 s range, x 444 gives 73/146 =
// 0.5 and a start of 15 s.
void slider_drag(KelvraApp* app, int32_t x) {
  Clip* clip = selected(app);
  if (clip == nullptr) return;
  const double fraction = std::clamp((x - 371) / 146.0, 0.0, 1.0);
  clip->at = round_to(fraction * app->drag_start_out, 100);
  kelvra_sequence_end(app);
}

}  // namespace

// Returns true when the press was consumed. The scroll bar works without a selection; every other
// control needs a selected clip. Edits other than knob drags open an undo step first. If
// kelvra_history_begin refuses, the press is still consumed but nothing changes, and the clip is
// looked up again once the step is open.
bool sequence_clip_controls_press(KelvraApp* app, const UiInput* event) {
  const Rect* controls = app->clip_controls;
  if (kelvra_hit(controls[SEQUENCE_SCROLL], event)) {
    app->drag_kind = KELVRA_DRAG_SCROLL_BAR;
    scroll_bar_drag(app, event->x);
    return true;
  }
  Clip* clip = selected(app);
  if (clip == nullptr) return false;
  // Pairs each knob with its drag kind. The loop below tries them in this order.
  const struct {
    uint32_t control;
    uint32_t drag;
  } knobs[] = {{SEQUENCE_FADE_IN, KELVRA_DRAG_FADE_IN}, {SEQUENCE_FADE_OUT, KELVRA_DRAG_FADE_OUT},
               {SEQUENCE_GAIN, KELVRA_DRAG_GAIN}};
  for (const auto& knob : knobs) {
    if (!kelvra_hit(controls[knob.control], event)) continue;
    app->drag_kind = knob.drag;
    // Knobs drag vertically, so the anchor is the press's y. drag_start_in keeps the starting
    // value (fade seconds, or gain in decibels), so each move applies to the start rather than
    // accumulating.
    app->drag_anchor = event->y;
    app->drag_start_in = knob.drag == KELVRA_DRAG_FADE_IN    ? clip->fade_in
                         : knob.drag == KELVRA_DRAG_FADE_OUT ? clip->fade_out
                                                             : gain_decibels(clip->gain);
    return true;  // the first move opens the step
  }
  if (kelvra_hit(controls[SEQUENCE_POSITION], event)) {
    if (!kelvra_history_begin(app)) return true;
    clip = selected(app);
    app->drag_kind = KELVRA_DRAG_POSITION;
    app->drag_started = 1;
    // The slider's range is the visible width in seconds or timeline_end, whichever is larger. It
    // is set once here, and slider_drag reads it on every move.
    app->drag_start_out = std::max(app->clip_lanes.width / app->pixels_per_second, app->project.timeline_end);
    slider_drag(app, event->x);
    return true;
  }
  if (kelvra_hit(controls[SEQUENCE_ASPECT], event)) {
    // Fit, fill, fit over a blur, and round again: one undo step each.
    if (!kelvra_history_begin(app)) return true;
    clip = selected(app);
    // Wraps from the last aspect back to 0. kSaid is indexed by the new value, so its entries must
    // follow the order of the aspect values.
    clip->aspect = static_cast<uint8_t>((clip->aspect + 1) % KELVRA_ASPECT_COUNT);
    static const char* const kSaid[KELVRA_ASPECT_COUNT] = {
        "The clip fills every canvas, cut to its shape.", "The clip fits whole in every canvas.",
        "The clip fits whole in every canvas, over a blurred copy of itself."};
    kelvra_status(app, kSaid[clip->aspect]);
    return true;
  }
  for (uint32_t control :
       {SEQUENCE_CUT, SEQUENCE_LOOP, SEQUENCE_FEWER, SEQUENCE_MORE, SEQUENCE_VIDEO, SEQUENCE_AUDIO}) {
    if (!kelvra_hit(controls[control], event)) continue;
    const bool video = control == SEQUENCE_VIDEO;
    // Only turning video or audio on, while the flag is off, asks kelvra_switch_refused. A refusal
    // consumes the press without opening an undo step. Turning a flag off is never checked.
    if ((video || control == SEQUENCE_AUDIO) && !(video ? clip->video : clip->audio) &&
        kelvra_switch_refused(app, clip->source, clip->music, video))
      return true;
    if (!kelvra_history_begin(app)) return true;
    clip = selected(app);
    switch (control) {
      case SEQUENCE_CUT: clip->loop = 0; break;
      case SEQUENCE_LOOP: clip->loop = 1; break;
      case SEQUENCE_FEWER:
        // The loop count never drops below 1.
        if (clip->loops > 1) clip->loops -= 1;
        break;
      case SEQUENCE_MORE:
        // The increment runs only while loops is 100 or less, so the count stops at 101. Adding a
        // loop also sets loop mode.
        if (clip->loops <= 100) {
          clip->loops += 1;
          clip->loop = 1;
        }
        break;
      case SEQUENCE_VIDEO: clip->video = !clip->video; break;
      default: clip->audio = !clip->audio; break;
    }
    kelvra_sequence_end(app);
    return true;
  }
  return false;
}

// Scroll bar and slider drags follow the pointer's x. Knob drags use the height above the press:
// each 100 pixels is 5 s of fade or 20 dB of gain, added to the start value and clamped to 0..5 s
// or -10..+10 dB. Dragging up 30 pixels from a 1 s fade-in gives 1 + 1.5 = 2.5 s.
void sequence_clip_controls_drag(KelvraApp* app, const UiInput* event) {
  switch (app->drag_kind) {
    case KELVRA_DRAG_SCROLL_BAR: scroll_bar_drag(app, event->x); return;
    case KELVRA_DRAG_POSITION: slider_drag(app, event->x); return;
    default: break;
  }
  Clip* clip = selected(app);
  if (clip == nullptr) return;
  const double d = app->drag_anchor - event->y;  // upward is positive
  switch (app->drag_kind) {
    case KELVRA_DRAG_FADE_IN:
      clip->fade_in = round_to(std::clamp(d * 5 / 100 + app->drag_start_in, 0.0, 5.0), 100);
      break;
    case KELVRA_DRAG_FADE_OUT:
      clip->fade_out = round_to(std::clamp(d * 5 / 100 + app->drag_start_in, 0.0, 5.0), 100);
      break;
    case KELVRA_DRAG_GAIN:
      // Gain passes through gain_of, so it lands on quarter-decibel steps. From 0 dB, 13 pixels up
      // gives 2.6 dB, which rounds to 2.5 dB, a gain near 1.33.
      clip->gain = gain_of(std::clamp(d * 20 / 100 + app->drag_start_in, -10.0, 10.0));
      break;
    default:
      break;
  }
}

bool sequence_clip_controls_wheel(KelvraApp* app, const UiInput* event) {
  // Moves one notch per event whatever the wheel amount: the loop count by 1 within 1..101, fades
  // by 0.05 s within 0..5 s, gain by 0.25 dB within ±10 dB. Returns false when no clip is
  // selected, the wheel is still, or no such control is under the pointer.
  if (selected(app) == nullptr || event->wheel == 0) return false;
  const Rect* controls = app->clip_controls;
  // SEQUENCE_CONTROLS stands for no control here. If hit areas overlap, the last match in the list
  // wins.
  uint32_t over = SEQUENCE_CONTROLS;
  for (uint32_t control : {SEQUENCE_LOOPS, SEQUENCE_FADE_IN, SEQUENCE_FADE_OUT, SEQUENCE_GAIN})
    if (kelvra_hit(controls[control], event)) over = control;
  if (over == SEQUENCE_CONTROLS) return false;
  if (!kelvra_history_begin(app)) return true;
  Clip* clip = selected(app);
  const double s = event->wheel > 0 ? 1 : -1;
  switch (over) {
    case SEQUENCE_LOOPS:
      // The sum is taken in int64_t, so stepping down from 0 gives -1 and clamps to 1 instead of
      // wrapping as an unsigned value.
      clip->loops = static_cast<uint32_t>(std::clamp<int64_t>(static_cast<int64_t>(clip->loops) + (s > 0 ? 1 : -1), 1, 101));
      clip->loop = 1;
      kelvra_sequence_end(app);
      break;
    case SEQUENCE_FADE_IN: clip->fade_in = round_to(std::clamp(clip->fade_in + s * 0.05, 0.0, 5.0), 100); break;
    case SEQUENCE_FADE_OUT: clip->fade_out = round_to(std::clamp(clip->fade_out + s * 0.05, 0.0, 5.0), 100); break;
    // Gain is the only case left. The round trip through decibels and gain_of re-rounds it to a
    // quarter step.
    default: clip->gain = gain_of(std::clamp(gain_decibels(clip->gain) + s * 0.25, -10.0, 10.0)); break;
  }
  return true;
}

// ------------------------------------------------------------------- [clips]

void sequence_duplicate(KelvraApp* app) {
  Project& project = app->project;
  // Nothing happens with no selection, a full array or a refused undo step. The copy goes at the
  // end of the array, starts where the original ends, and becomes the selection.
  if (selected(app) == nullptr || project.clip_count >= PROJECT_MAX_ROWS || !kelvra_history_begin(app)) return;
  const Clip& original = project.clips[app->selected_clip];
  Clip& copy = project.clips[project.clip_count];
  // Copying the whole struct carries over every setting; only the id and the start change
  // afterwards.
  copy = original;
  new_clip_id(app, &copy);
  copy.at = original.at + kelvra_clip_length(&original);
  app->selected_clip = static_cast<int64_t>(project.clip_count);
  project.clip_count += 1;
}

void sequence_ripple_remove(KelvraApp* app) {
  Project& project = app->project;
  if (selected(app) == nullptr || !kelvra_history_begin(app)) return;
  const uint64_t index = static_cast<uint64_t>(app->selected_clip);
  // The removed clip is copied out before the memmove overwrites its slot, because its lane, start
  // and length are needed afterwards.
  const Clip removed = project.clips[index];
  const double length = kelvra_clip_length(&removed);
  std::memmove(&project.clips[index], &project.clips[index + 1], (project.clip_count - index - 1) * sizeof(Clip));
  project.clip_count -= 1;
  // What followed on the lane moves up by the removed clip's length.
  for (uint64_t i = 0; i < project.clip_count; ++i) {
    Clip& clip = project.clips[i];
    // Clips on the same lane starting at or after the removed clip's end (with 1e-9 slack for
    // rounding) move back by its length. With a removed clip at 4 s, 3 s long, a clip at 7 moves
    // to 4 and one at 10 moves to 7. Earlier or overlapping clips stay.
    if (clip.lane == removed.lane && clip.at >= removed.at + length - 1e-9) clip.at = std::max(clip.at - length, 0.0);
  }
  kelvra_clear_clip(app);
  kelvra_sequence_end(app);
  char text[96];
  // Lanes are shown counted from 1.
  std::snprintf(text, sizeof text, "Removed the clip and closed its gap on lane %u.", removed.lane + 1);
  kelvra_status(app, text);
}

void sequence_remove(KelvraApp* app) {
  // Removes the selected clip and leaves its gap open; other clips keep their times.
  Project& project = app->project;
  if (selected(app) == nullptr || !kelvra_history_begin(app)) return;
  const uint64_t index = static_cast<uint64_t>(app->selected_clip);
  std::memmove(&project.clips[index], &project.clips[index + 1], (project.clip_count - index - 1) * sizeof(Clip));
  project.clip_count -= 1;
  kelvra_clear_clip(app);
}
