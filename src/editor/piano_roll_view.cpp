// SPDX-License-Identifier: GPL-3.0-or-later
// Drawing the Audio tab: the toolbar, the beat scroll bar, the bar ruler,
// the roll bands with their keys, grid, notes and region outlines, and the
// playhead. It changes no state; every rectangle comes from audio_layout.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/palette.h"
#include "editor/app.h"
#include "editor/piano_roll.h"
#include "editor/workspace.h"
#include "platform/painter.h"

namespace {

constexpr uint32_t kSliderTrack = 0x404C44;
constexpr uint32_t kSliderFill = 0xA88E4D;
constexpr uint32_t kScrollTrack = 0x101813;
constexpr uint32_t kScrollThumb = 0x53655A;
constexpr uint32_t kRuler = 0x18231D;
constexpr uint32_t kBarTick = 0x607366;
constexpr uint32_t kRollsArea = 0x19221D;
constexpr uint32_t kBlackLabel = 0x303A35;
constexpr uint32_t kWhiteLabel = 0x53605A;
constexpr uint32_t kBlackRow = 0x19211D;
constexpr uint32_t kWhiteRow = 0x202A25;
constexpr uint32_t kBarLine = 0x607366;
constexpr uint32_t kBeatLine = 0x34483C;
constexpr uint32_t kQuarterLine = 0x29362E;
constexpr uint32_t kNote = 0x78B696;
constexpr uint32_t kSelectedNote = 0xE4C77C;
constexpr uint32_t kRegion = 0x86A092;
// Height of the label strip above a band's first key row: the rows start at y + kHeader.
constexpr int32_t kHeader = 19;
// Pixel height of one key row. Rows are filled 8 pixels high, leaving a 1-pixel gap, and a note
// bar is 7 pixels high from row_y + 1.
constexpr int32_t kRow = 9;
// Rows drawn per band at most. 19 + 24 * 9 = 235, which matches the band bottom used in
// audio_draw_roll.
constexpr int32_t kKeys = 24;

// Pitch class from key % 12, with 0 as C (the C labels below use key % 12 == 0). Callers check key
// >= 0 first, because % of a negative key gives a negative class.
bool black_key(int key) {
  const int k = key % 12;
  return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

// Notes are 7-pixel bars with their corner pixels cut, gathered into one
// fill per run of notes of the same colour (a drawn rounded shape each costs
// ten times as much, and a score has thousands of notes).
struct NoteBars {
  // Room for 256 bars of three rects each. add flushes when fewer than three slots are left, so a
  // bar never overflows.
  static constexpr uint64_t kCapacity = 3 * 256;
  Rect rects[kCapacity];
  uint64_t count = 0;
  uint32_t rgb = 0;

  // Consecutive bars of one colour share one fill call. A colour change flushes the earlier run
  // first. Bars narrower than 3 pixels go in whole. Wider ones become a full-height middle column
  // plus two edge columns one pixel shorter at each end, so the corners stay empty. For example,
  // x=10, width=6, height=7 gives {11,y,4,7}, {10,y+1,1,5} and {15,y+1,1,5}.
  void add(KelvraApp* app, Rect bar, uint32_t colour) {
    if (colour != rgb || count + 3 > kCapacity) flush(app);
    rgb = colour;
    if (bar.width < 3) {
      rects[count++] = bar;
      return;
    }
    rects[count++] = Rect{bar.x + 1, bar.y, bar.width - 2, bar.height};
    rects[count++] = Rect{bar.x, bar.y + 1, 1, bar.height - 2};
    rects[count++] = Rect{bar.x + bar.width - 1, bar.y + 1, 1, bar.height - 2};
  }
  // Must be called after the last add, or the final run is never drawn.
  void flush(KelvraApp* app) {
    kelvra_fill_rects(app->painter, rects, count, rgb);
    count = 0;
  }
};

// Maps a beat to a pixel column, without clipping to the grid. With roll_scroll 8, beat_width 20
// and beat 10, the result is grid_x + 40.
int32_t beat_x(const KelvraApp* app, const RollLayout& layout, double beat) {
  return layout.grid_x + kelvra_round((beat - app->roll.roll_scroll) * app->roll.beat_width);
}

// A one-pixel outline over beats start..end and keys low..high of the band
// whose first key row is at `rows_y`, clipped to the grid and to `bottom`.
void outline(KelvraApp* app, const RollLayout& layout, double start, double end, int low, int high, int top_key,
             int32_t rows_y, int32_t bottom, uint32_t rgb) {
  // Keys run downward from top_key: key k's row starts at rows_y + (top_key - k) * kRow. So `high`
  // gives the top edge and the bottom of `low`'s row gives the bottom edge. With top_key 60, high
  // 58 and low 55, y0 is rows_y + 18 and y1 is rows_y + 54.
  const int32_t x0 = std::max(beat_x(app, layout, start), layout.grid_x);
  const int32_t x1 = std::min(beat_x(app, layout, end), layout.grid_x + layout.grid_width);
  const int32_t y0 = std::max(rows_y + (top_key - high) * kRow, rows_y);
  const int32_t y1 = std::min(rows_y + (top_key - low) * kRow + kRow, bottom);
  // Nothing is drawn when clipping leaves no area, for example a region scrolled off the grid or
  // lying wholly above the band's top key.
  if (x0 >= x1 || y0 >= y1) return;
  // The four edges lie inside [x0, x1) x [y0, y1). That is why the right and bottom lines sit at
  // x1 - 1 and y1 - 1.
  kelvra_fill(app, Rect{x0, y0, x1 - x0, 1}, rgb);
  kelvra_fill(app, Rect{x0, y1 - 1, x1 - x0, 1}, rgb);
  kelvra_fill(app, Rect{x0, y0, 1, y1 - y0}, rgb);
  kelvra_fill(app, Rect{x1 - 1, y0, 1, y1 - y0}, rgb);
}

void draw_toolbar(KelvraApp* app, const RollLayout& layout, double beats) {
  const Score& score = app->project.score;
  const RollView& view = app->roll;
  // The button reads Pause only while the score transport plays, not while another transport does.
  const bool playing = app->playing && app->transport_mode == TRANSPORT_SCORE;
  kelvra_box(app, layout.play, playing ? "Pause" : "Play", playing);
  kelvra_box(app, layout.metronome, "Click", score.metronome != 0);  // the metronome
  char text[64];
  // Negative positions clamp to 0, so they show the first bar.
  const uint64_t whole = static_cast<uint64_t>(std::max(std::floor(beats), 0.0));
  // Four beats to a bar, both counted from 1. Beat 9.5 gives whole 9, shown as "003:02".
  std::snprintf(text, sizeof text, "%03u:%02u", static_cast<unsigned>(whole / 4 + 1), static_cast<unsigned>(whole % 4 + 1));
  kelvra_box(app, layout.position, text, false);
  const double tempo = kelvra_score_bpm(&score);
  std::snprintf(text, sizeof text, "%.0f BPM", tempo);
  kelvra_box(app, layout.tempo, text, false);
  const Rect slider = layout.tempo_slider;
  kelvra_fill(app, Rect{slider.x, slider.y + 11, slider.width, 4}, kSliderTrack);
  // Tempo maps linearly onto the slider width less the 8-pixel thumb: 20 BPM puts the thumb at the
  // left and 400 at the right. With width 108 and tempo 210, f = round(100 * 190 / 380) = 50. The
  // fill runs to the thumb's middle (f + 4).
  const int32_t f = kelvra_round((slider.width - 8) * (tempo - 20) / 380);
  kelvra_fill(app, Rect{slider.x, slider.y + 11, f + 4, 4}, kSliderFill);
  kelvra_shape(app->painter, Rect{slider.x + f, slider.y + 6, 8, 14}, 2, PALETTE_SELECTED);
  kelvra_box(app, layout.mode, view.notes_mode ? "Notes" : "Regions", view.notes_mode != 0);
  kelvra_box(app, layout.duplicate, "Duplicate", view.duplicate_region >= 0);
  // selected_region can be negative or past region_count, so it is range-checked before indexing.
  const bool selected = view.selected_region >= 0 && static_cast<uint64_t>(view.selected_region) < score.region_count;
  if (selected) {
    const ScoreRegion& region = score.regions[view.selected_region];
    // `active` is capped at 3, so only instruments 0 to 3 are read.
    const uint32_t playing_instrument = region.instruments[std::min<uint32_t>(region.active, 3)];
    std::snprintf(text, sizeof text, "%s  ▾", kelvra_score_name(playing_instrument));
  }
  kelvra_box(app, layout.instrument, selected ? text : "Instrument", selected);
  kelvra_box(app, layout.zoom_out, "−", false);
  kelvra_box(app, layout.zoom_in, "+", false);
  kelvra_box(app, layout.add_roll, "+ Piano roll", false);
  kelvra_box(app, layout.to_timeline, "+ Timeline", false);
}

void draw_scroll_and_ruler(KelvraApp* app, const RollLayout& layout) {
  const RollView& view = app->roll;
  // The thumb is the visible span's share of limit + visible. With grid 400 px, beat_width 20,
  // limit 60 and a 200-px track, visible is 20 beats, total 80 and the thumb 50 px wide. Scroll 30
  // puts it 75 px in.
  const double visible = layout.grid_width / view.beat_width;
  const double limit = audio_scroll_limit(app, &layout);
  const Rect track = layout.scroll_track;
  kelvra_shape(app->painter, track, 3, kScrollTrack);
  const double total = limit + visible;
  const int32_t thumb_x = track.x + kelvra_round(view.roll_scroll / total * track.width);
  const int32_t thumb_width = std::max(kelvra_round(visible / total * track.width), 1);
  kelvra_shape(app->painter, Rect{thumb_x, track.y + 1, thumb_width, 10}, 3, kScrollThumb);
  // Grip mark 7 px in from the thumb's right end.
  kelvra_fill(app, Rect{thumb_x + thumb_width - 7, track.y + 3, 2, 6}, PALETTE_SECONDARY_TEXT);

  const Rect ruler = layout.ruler;
  kelvra_fill(app, ruler, kRuler);
  // Bar i starts at beat 4i. The extra bar at the end covers a bar cut by either grid edge.
  const int64_t first = static_cast<int64_t>(std::floor(view.roll_scroll / 4));
  const int64_t last = first + static_cast<int64_t>(std::ceil(visible / 4)) + 1;
  const int32_t right = layout.grid_x + layout.grid_width;
  for (int64_t i = first; i <= last; ++i) {
    const int32_t x = beat_x(app, layout, 4.0 * static_cast<double>(i));
    // A number is skipped when its bar starts left of the grid or within 20 px of the right edge,
    // so the label stays over the grid.
    if (x < layout.grid_x || x + 20 >= right) continue;
    char number[24];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(i + 1));
    kelvra_text(app->painter, Rect{x + 5, ruler.y + 1, 31, 16}, number, PALETTE_SECONDARY_TEXT, false);
    kelvra_fill(app, Rect{x, ruler.y + 17, 1, 5}, kBarTick);
  }
}

}  // namespace

void audio_draw_roll(KelvraApp* app, const RollLayout* layout, uint64_t roll, int32_t y) {
  const Rect area = layout->rolls;
  // The band ends 235 px down or at the roll area's bottom, whichever comes first. A band too
  // short for its header draws nothing.
  const int32_t bottom = std::min(y + 235, area.y + area.height);
  if (y + kHeader >= bottom) return;
  const RollView& view = app->roll;
  const Score& score = app->project.score;
  // A roll index without a stored top key uses 76.
  const int top_key = roll < KELVRA_ROLL_COUNT ? view.roll_top_keys[roll] : 76;
  const int32_t rows_y = y + kHeader;
  const int32_t grid_x = layout->grid_x;
  const int32_t grid_right = grid_x + layout->grid_width;
  char text[32];
  std::snprintf(text, sizeof text, "Roll %llu", static_cast<unsigned long long>(roll + 1));
  kelvra_text(app->painter, Rect{area.x + 4, y, 60, 18}, text, PALETTE_SECONDARY_TEXT, false);

  // Rows go down from top_key until bottom. The last row may be cut short, and height - 1 keeps
  // the gap between rows.
  for (int32_t i = 0; i < kKeys && rows_y + i * kRow < bottom; ++i) {
    const int key = top_key - i;
    const int32_t row_y = rows_y + i * kRow;
    const int32_t height = std::min(kRow, bottom - row_y);
    // Negative keys are drawn as white rows.
    const bool black = key >= 0 && black_key(key);
    kelvra_fill(app, Rect{area.x, row_y, 63, height - 1}, black ? kBlackLabel : kWhiteLabel);
    kelvra_fill(app, Rect{grid_x, row_y, layout->grid_width, height - 1}, black ? kBlackRow : kWhiteRow);
    // Only full-height C rows are labelled: key 60 gives "C4".
    if (key >= 0 && key % 12 == 0 && height == kRow) {
      std::snprintf(text, sizeof text, "C%d", key / 12 - 1);
      kelvra_text(app->painter, Rect{area.x + 4, row_y, 58, kRow}, text, PALETTE_PRIMARY_TEXT, false);
    }
  }

  const double width = view.beat_width;
  // j counts quarter beats, so j / 4 is the beat. The count spans the visible grid plus one.
  const int64_t first = static_cast<int64_t>(std::floor(4 * view.roll_scroll));
  const int64_t last = first + static_cast<int64_t>(std::ceil(4 * layout->grid_width / width)) + 1;
  for (int64_t j = first; j <= last; ++j) {
    const int32_t x = beat_x(app, *layout, static_cast<double>(j) / 4);
    if (x < grid_x || x >= grid_right) continue;
    // Every 16th quarter (4 beats) is a bar line, every 4th a beat line, and the rest quarter
    // lines. With the sign of C++ %, negative multiples also give 0.
    const uint32_t rgb = j % 16 == 0 ? kBarLine : j % 4 == 0 ? kBeatLine : kQuarterLine;
    kelvra_fill(app, Rect{x, rows_y, 1, bottom - rows_y}, rgb);
  }

  NoteBars bars;
  for (uint64_t i = 0; i < score.note_count; ++i) {
    const ScoreNote& note = score.notes[i];
    if (note.roll != roll) continue;
    const int row = top_key - note.key;
    const int32_t row_y = rows_y + row * kRow;
    // Notes above the band or whose bar would reach the bottom are skipped.
    if (row < 0 || row_y + 8 >= bottom) continue;
    double start = 0;
    double end = 0;
    // Notes whose span cannot be computed are not drawn.
    if (!kelvra_score_note_span(&score, note, &start, &end)) continue;
    const int32_t x0 = std::max(beat_x(app, *layout, start), grid_x);
    const int32_t x1 = std::min(beat_x(app, *layout, end), grid_right);
    // At least 2 clipped pixels are needed. The bar starts at x0 + 1, so adjacent notes keep a
    // 1-pixel gap.
    if (x0 + 1 >= x1) continue;
    const bool selected = view.selected_region >= 0 && note.region == view.selected_region;
    // Notes arrive in score order, so each switch between selected and other colour costs a flush.
    bars.add(app, Rect{x0 + 1, row_y + 1, x1 - x0 - 1, 7}, selected ? kSelectedNote : kNote);
  }
  bars.flush(app);

  for (uint64_t i = 0; i < score.region_count; ++i) {
    const ScoreRegion& region = score.regions[i];
    if (region.roll != roll) continue;
    const bool selected = static_cast<int64_t>(i) == view.selected_region;
    double end = region.end;
    // While the selected region's end is dragged, the outline follows drag_beat, but it stays at
    // least a quarter beat past the start.
    if (selected && view.roll_drag == ROLL_DRAG_REGION_END) end = std::max(view.drag_beat, region.start + 0.25);
    outline(app, *layout, region.start, end, region.low, region.high, top_key, rows_y, bottom,
            selected ? PALETTE_SELECTED : kRegion);
  }
  if (view.roll_drag == ROLL_DRAG_NEW_REGION && view.drag_roll == roll) {
    // min/max let the drag go left or upward. The + 0.25 makes a single-cell drag cover one
    // quarter beat.
    outline(app, *layout, std::min(view.drag_anchor_beat, view.drag_beat),
            std::max(view.drag_anchor_beat, view.drag_beat) + 0.25, std::min(view.drag_anchor_key, view.drag_key),
            std::max(view.drag_anchor_key, view.drag_key), top_key, rows_y, bottom, PALETTE_SELECTED);
  }
}

void audio_draw(KelvraApp* app) {
  RollLayout layout;
  // The layout is rebuilt on every draw from the current app state.
  audio_layout(&layout, app);
  const Rect area = layout.rolls;
  if (layout.grid_width < 1 || area.height < 1) return;
  const Score& score = app->project.score;
  const RollView& view = app->roll;
  // Playhead seconds to beats: 3 s at 120 BPM is 6 beats.
  const double beats = view.score_playhead * kelvra_score_bpm(&score) / 60;
  draw_toolbar(app, layout, beats);
  draw_scroll_and_ruler(app, layout);

  // The background shows through the 1-pixel gaps the bands leave between rows.
  kelvra_fill(app, area, kRollsArea);
  // One extra band is shown while a new region is dragged on roll index score.rolls, a roll the
  // score does not count yet.
  const uint64_t shown = score.rolls + (view.roll_drag == ROLL_DRAG_NEW_REGION && view.drag_roll == score.rolls ? 1 : 0);
  for (uint64_t roll = view.first_roll; roll < shown; ++roll) {
    // Bands stack at audio_roll_height from first_roll. The loop stops at the first band that
    // starts below the area.
    const int32_t y = area.y + static_cast<int32_t>(roll - view.first_roll) * audio_roll_height();
    if (y >= area.y + area.height) break;
    audio_draw_roll(app, &layout, roll, y);
  }

  // Drawn after the bands so it lies on top, from 16 px into the ruler down to the area's bottom.
  const int32_t x = beat_x(app, layout, beats);
  if (x >= layout.grid_x && x < layout.grid_x + layout.grid_width) {
    const int32_t top = layout.ruler.y + 16;
    kelvra_fill(app, Rect{x, top, 1, area.y + area.height - top}, PALETTE_SELECTED);
  }
}
