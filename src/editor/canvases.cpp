// SPDX-License-Identifier: GPL-3.0-or-later
// The output canvases on the Timeline tab: the preview grid that shows every
// open canvas at the playhead, the record of which canvases were seen since
// the last edit (an export waits for all of them), and the "Export" and
// "Canvases" buttons of the toolbar.
//
// Index:
//   [grid]   kelvra_preview_cell
//   [draw]   kelvra_draw_canvases
//   [press]  kelvra_canvas_press
#include <bit>
#include <cstdio>

#include "base/palette.h"
#include "editor/app.h"
#include "editor/editor.h"
#include "editor/history.h"
#include "editor/render_tab.h"
#include "export/render.h"
#include "media/titles.h"
#include "media/video.h"
#include "platform/painter.h"
#include "platform/ui.h"
#include "project/timeline_map.h"

namespace {

// Painted over each canvas's picture area before any layer is composed, so letterbox margins and
// layers that produce no frame show it.
constexpr uint32_t kCanvasBackground = 0x090B0A;
// Pixels kept at the top of each preview cell for the preset's label; the picture area starts
// below it, and the label's text box is 18 high inside it.
constexpr int32_t kLabelStrip = 19;

// Whether the timeline has any clip that could show a picture.
bool has_picture(const KelvraApp* app) {
  const Project& project = app->project;
  for (uint64_t i = 0; i < project.clip_count; ++i) {
    const Clip& clip = project.clips[i];
    // A clip counts only when its video switch is on and its source index lies inside the source
    // table; a negative source becomes a huge unsigned value through the cast and fails the bound
    // too.
    if (clip.video && static_cast<uint64_t>(clip.source) < project.source_count) return true;
  }
  return false;
}

TexturePlacement placement_of(const Transform& transform) {
  return TexturePlacement{transform.x, transform.y, transform.scale, transform.aspect};
}

// The worker that the picture choice keeps on stack layer `layer` (0 the top).
VideoWorker* layer_worker(const KelvraApp* app, uint64_t layer) {
  // Layer 0 uses the program worker and layer j uses lane_videos[j - 1]; layer 2, for example, is
  // drawn by lane_videos[1].
  return layer == 0 ? app->program_video : app->lane_videos[layer - 1];
}

// Draws the stack into one canvas; true when a layer's frame was composed.
bool compose_canvas(KelvraApp* app, const uint64_t* stack, uint64_t count, uint32_t canvas, Rect picture) {
  const double t = app->timeline_playhead;
  const Clip* clips = app->project.clips;
  bool composed = false;
  char path[KELVRA_PATH_SIZE];
  // Walks the stack from its last entry up to entry 0, so lower layers are drawn first and the top
  // layer lands over them.
  for (uint64_t j = count; j-- > 0;) {
    const Clip* layer = &clips[stack[j]];
    // A layer whose source has no file is skipped, and the layers under it stay visible.
    if (!kelvra_clip_path(app, layer, path)) continue;
    Transform transform;
    // The transform is looked up per canvas, so one clip can sit differently on each preset.
    kelvra_canvas_transform(&transform, &app->project, layer, canvas);
    composed |= kelvra_video_compose(layer_worker(app, j), path, kelvra_layer_time(layer, t), app->painter, picture,
                                     placement_of(transform), kelvra_layer_opacity(layer, t));
  }
  // The held frame is drawn only while playing with no start pending and nothing composed. The
  // function still returns false then, so a held frame never marks a canvas as seen.
  if (composed || count == 0 || !app->playing || app->start_pending) return composed;
  // While the decoders catch up, the bottom layer's last frame stands in.
  const uint64_t bottom = count - 1;
  const Clip* layer = &clips[stack[bottom]];
  if (kelvra_clip_path(app, layer, path)) {
    Transform transform;
    kelvra_canvas_transform(&transform, &app->project, layer, canvas);
    // The bottom layer's own worker is asked first for a frame within the clip's in and out
    // points; the look-ahead worker is tried only if it has none.
    if (!kelvra_video_hold(layer_worker(app, bottom), path, layer->in, layer->out, app->painter, picture,
                           placement_of(transform), true))
      kelvra_video_hold(app->lookahead_video, path, layer->in, layer->out, app->painter, picture,
                        placement_of(transform), true);
  }
  return false;
}

}  // namespace

// -------------------------------------------------------------------- [grid]

Rect* kelvra_preview_cell(Rect* out, const KelvraApp* app, uint32_t index) {
  *out = Rect{};
  // Bits at or above the preset count are masked off, so they neither open cells nor change the
  // grid shape.
  const uint32_t open = kelvra_canvas_mask(&app->project) & ((1u << KELVRA_CANVAS_COUNT) - 1);
  if (index >= KELVRA_CANVAS_COUNT || (open & (1u << index)) == 0) return out;
  const int32_t n = std::popcount(open);
  // Grid shape from the open count n: one or two canvases sit side by side, 3 to 6 use 3 columns,
  // more use 4. Rows round up, so 5 open canvases give 3 columns by 2 rows.
  const int32_t columns = n <= 2 ? n : n <= 6 ? 3 : 4;
  const int32_t rows = (n + columns - 1) / columns;
  // k is this canvas's rank among the open ones, the count of open bits below its index. With open
  // 0b1011 and index 3, k is 2: column 2, row 0 of a 3 by 1 grid.
  const int32_t k = std::popcount(open & ((1u << index) - 1));
  const Rect area = app->monitor_area;
  out->x = area.x + (k % columns) * area.width / columns + 2;
  out->y = area.y + (k / columns) * area.height / rows + 1;
  // Each cell is inset 2 px at the sides and 1 px at the top and bottom, which leaves a gap
  // between neighbours.
  out->width = area.width / columns - 4;
  out->height = area.height / rows - 2;
  return out;
}

Rect* kelvra_primary_picture(Rect* out, const KelvraApp* app) {
  Rect cell;
  kelvra_preview_cell(&cell, app, kelvra_canvas_index(kelvra_canvas_id(&app->project)));
  // A closed primary canvas gives an empty cell, and a cell no taller than the label strip leaves
  // no room for a picture; both give an empty rectangle.
  if (cell.width <= 0 || cell.height <= kLabelStrip) {
    *out = Rect{};
    return out;
  }
  kelvra_canvas_rect(out, &app->project, Rect{cell.x, cell.y + kLabelStrip, cell.width, cell.height - kLabelStrip});
  return out;
}

// -------------------------------------------------------------------- [draw]

void kelvra_draw_canvases(KelvraApp* app) {
  // A changed edit serial clears the seen record, so canvases seen before the latest edit no
  // longer count.
  if (app->previewed_serial != app->edit_serial) {
    app->previewed_canvases = 0;
    app->previewed_serial = app->edit_serial;
  }
  uint64_t stack[KELVRA_STACK_MAX];
  const uint64_t count = kelvra_video_stack(&app->project, app->timeline_playhead, stack);
  // Playing past the start with an empty stack on a timeline that has no picture-bearing clip at
  // all. Only in this case does an empty stack still mark a canvas as seen.
  const bool silent_gap = count == 0 && app->playing && app->timeline_playhead > 0 && !has_picture(app);
  for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i) {
    Rect cell;
    kelvra_preview_cell(&cell, app, i);
    // Cells too small for the label and a usable picture are skipped, so such a canvas is neither
    // drawn nor marked seen in this frame.
    if (cell.width < 32 || cell.height < 42) continue;
    const CanvasPreset& preset = kelvra_canvases[i];
    Rect picture;
    kelvra_canvas_fit(&picture, &preset, Rect{cell.x, cell.y + kLabelStrip, cell.width, cell.height - kLabelStrip});
    kelvra_shape(app->painter, picture, 0, kCanvasBackground);
    const bool composed = count > 0 && compose_canvas(app, stack, count, i, picture);
    kelvra_draw_titles(app->painter, &app->project, app->timeline_playhead, picture);
    // Titles alone do not mark a canvas: it needs a composed frame or the silent gap.
    if (composed || (count == 0 && silent_gap)) app->previewed_canvases |= 1u << i;
    char label[96];
    std::snprintf(label, sizeof label, "%s  %u × %u", preset.label, preset.width, preset.height);
    kelvra_text(app->painter, Rect{cell.x + 4, cell.y, cell.width - 8, 18}, label, PALETTE_SECONDARY_TEXT, true);
  }
}

bool kelvra_compose_primary(KelvraApp* app, Rect picture) {
  uint64_t stack[KELVRA_STACK_MAX];
  const uint64_t count = kelvra_video_stack(&app->project, app->timeline_playhead, stack);
  // The stack is rebuilt at the playhead and composed with the primary canvas's transforms; an
  // empty stack returns false without drawing.
  return count > 0 &&
         compose_canvas(app, stack, count, kelvra_canvas_index(kelvra_canvas_id(&app->project)), picture);
}

// ------------------------------------------------------------------- [press]

bool kelvra_canvas_context(KelvraApp* app, const UiInput* event) {
  if (app->active_tab != KELVRA_TAB_TIMELINE || event->pointer != UI_POINTER_CONTEXT) return false;
  // KELVRA_CANVAS_COUNT stands for no cell under the pointer.
  uint32_t canvas = KELVRA_CANVAS_COUNT;
  for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i) {
    Rect cell;
    if (kelvra_hit(*kelvra_preview_cell(&cell, app, i), event)) canvas = i;
  }
  if (canvas == KELVRA_CANVAS_COUNT) return false;
  // The selected clip, else the top one under the playhead.
  int64_t index = app->selected_clip;
  // A negative selected_clip becomes a huge unsigned value, so both no selection and a stale index
  // fall back to the top clip under the playhead. Its index comes from the pointer's offset into
  // clips.
  if (static_cast<uint64_t>(index) >= app->project.clip_count) {
    const Clip* top = kelvra_active_video(app);
    index = top != nullptr ? top - app->project.clips : -1;
  }
  if (index < 0) {
    kelvra_status(app, "Select a clip to set how it takes this canvas.");
    return true;
  }
  const Clip& clip = app->project.clips[index];
  static const char* const kNames[KELVRA_ASPECT_COUNT] = {"Fill", "Fit", "Fit over a blur"};
  char as_clip[64];
  // Entry id 1 makes the canvas follow the clip's own aspect, shown checked when canvas_aspect is
  // 0. A clip aspect out of range is named as kNames[0].
  std::snprintf(as_clip, sizeof as_clip, "%sAs the clip (%s)", clip.canvas_aspect[canvas] == 0 ? "✓ " : "    ",
                kNames[clip.aspect < KELVRA_ASPECT_COUNT ? clip.aspect : 0]);
  char texts[KELVRA_ASPECT_COUNT][48];
  UiMenuEntry entries[KELVRA_ASPECT_COUNT + 1] = {{as_clip, 1}};
  // The menu lists Fit, Fill and Blur in that order. Each entry's id is aspect + 2, so id - 1
  // equals the stored canvas_aspect value aspect + 1 that the check mark tests.
  static const uint8_t kOrder[KELVRA_ASPECT_COUNT] = {KELVRA_ASPECT_FIT, KELVRA_ASPECT_FILL, KELVRA_ASPECT_BLUR};
  for (uint32_t k = 0; k < KELVRA_ASPECT_COUNT; ++k) {
    const uint8_t aspect = kOrder[k];
    std::snprintf(texts[k], sizeof texts[k], "%s%s on %s", clip.canvas_aspect[canvas] == aspect + 1 ? "✓ " : "    ",
                  kNames[aspect], kelvra_canvases[canvas].label);
    entries[k + 1] = UiMenuEntry{texts[k], static_cast<uint64_t>(aspect) + 2};
  }
  const uint64_t chosen = ui_popup_menu(app->window, event->x, event->y, entries, KELVRA_ASPECT_COUNT + 1);
  // Ids run from 1 to KELVRA_ASPECT_COUNT + 1; any other value changes nothing, but the click
  // still counts as taken.
  if (chosen < 1 || chosen > KELVRA_ASPECT_COUNT + 1) return true;
  const uint8_t own = static_cast<uint8_t>(chosen - 1);  // 0: as the clip, else the aspect + 1
  // An unchanged choice, or a history step that fails to open, leaves the clip as it was. The step
  // is opened before the write.
  if (own == clip.canvas_aspect[canvas] || !kelvra_history_begin(app)) return true;
  // The write goes through project.clips because `clip` is a const reference.
  app->project.clips[index].canvas_aspect[canvas] = own;
  return true;
}

bool kelvra_canvas_press(KelvraApp* app, const UiInput* event) {
  if (app->active_tab != KELVRA_TAB_TIMELINE || event->pointer != UI_POINTER_PRESS) return false;
  if (kelvra_hit(app->export_button, event)) {
    kelvra_render_enqueue(app, false);
    return true;
  }
  if (!kelvra_hit(app->canvases_button, event)) return false;
  const uint32_t open = kelvra_canvas_mask(&app->project);
  char texts[KELVRA_CANVAS_COUNT][96];
  UiMenuEntry entries[KELVRA_CANVAS_COUNT];
  for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i) {
    const CanvasPreset& preset = kelvra_canvases[i];
    std::snprintf(texts[i], sizeof texts[i], "%s%s  %u × %u", (open >> i) & 1 ? "✓ " : "    ", preset.label,
                  preset.width, preset.height);
    // Ids start at 1 so that a return of 0 maps to no preset.
    entries[i] = UiMenuEntry{texts[i], i + 1};
  }
  const uint64_t chosen = ui_popup_menu(app->window, event->x, event->y, entries, KELVRA_CANVAS_COUNT);
  if (chosen < 1 || chosen > KELVRA_CANVAS_COUNT) return true;
  const uint32_t bit = 1u << (chosen - 1);
  if (open == bit || !kelvra_history_begin(app)) return true;  // the last open canvas stays open
  // Any change to the open set clears the seen record, since the set of canvases and the grid both
  // change.
  app->previewed_canvases = 0;
  // XOR opens a closed preset or closes an open one.
  app->project.canvas_mask = open ^ bit;
  return true;
}
