// SPDX-License-Identifier: GPL-3.0-or-later
// The sample range (the selected source's cut, or the selected clip of it):
// building it, writing an edited range back, clip selection, the source seek
// bar and the range drags on the strip.
#include <algorithm>
#include <cstring>

#include "editor/app.h"
#include "editor/editor.h"
#include "editor/workspace.h"
#include "media/streams.h"

namespace {

// The selected clip when it exists and belongs to the selected source.
const Clip* selected_clip_of_source(const KelvraApp* app) {
  const Project& project = app->project;
  // The cast turns a negative selection, such as the -1 that kelvra_clear_clip stores, into a huge
  // unsigned value, so one test rejects both "no clip" and an index past the end.
  if (static_cast<uint64_t>(app->selected_clip) >= project.clip_count) return nullptr;
  const Clip* clip = &project.clips[app->selected_clip];
  // A clip cut from another source is not this sample: the strip and monitors show the selected
  // source, so such a clip is treated as no clip here.
  return clip->source == app->selected_source ? clip : nullptr;
}

}  // namespace

// A sample exists only for a valid source that has either a marked range or a selected clip of its
// own; the whole unmarked source does not count.
bool kelvra_has_sample(const KelvraApp* app) {
  if (static_cast<uint64_t>(app->selected_source) >= app->project.source_count) return false;
  return app->source_range_active || selected_clip_of_source(app) != nullptr;
}

SampleRange* kelvra_sample_range(SampleRange* out, const KelvraApp* app) {
  // Zeroing first means an invalid source yields in = out = 0, which kelvra_place rejects with its
  // in < out test.
  std::memset(out, 0, sizeof *out);
  if (static_cast<uint64_t>(app->selected_source) >= app->project.source_count) return out;
  if (const Clip* clip = selected_clip_of_source(app)) {
    *out = *clip;
    return out;
  }
  const Source& source = app->project.sources[app->selected_source];
  out->source = app->selected_source;
  out->loops = source.loops;
  out->gain = 1;
  // The switches fit the file: off for a kind of stream it does not have.
  const uint8_t streams = app->source_streams[app->selected_source];
  // Until the file's streams are known, the source's switches stand as they are; once known, each
  // switch also needs the matching stream.
  const bool known = (streams & MEDIA_STREAMS_KNOWN) != 0;
  out->video = source.video && (!known || (streams & MEDIA_STREAMS_PICTURES));
  out->audio = source.audio && (!known || (streams & MEDIA_STREAMS_SOUND));
  // Without a marked range the range is the whole file with no loop, e.g. a 12.5 s source gives in
  // 0 and out 12.5.
  out->loop = app->source_range_active ? source.loop : 0;
  out->in = app->source_range_active ? source.in : 0;
  out->out = app->source_range_active ? source.out : source.duration;
  return out;
}

void kelvra_sample_reset(KelvraApp* app) {
  SampleRange range;
  kelvra_sample_range(&range, app);
  // The sample transport takes over, playback stops, and the seek lands on the range's in point.
  app->sample_elapsed = 0;
  app->transport_mode = TRANSPORT_SAMPLE;
  kelvra_stop_playback(app);
  app->sample_media_time = range.in;
  kelvra_seek(app);
}

void kelvra_clear_clip(KelvraApp* app) {
  app->pending_clip_name[0] = '\0';
  app->selected_clip = -1;
  app->source_range_active = 0;
  app->range_click_ms = 0;
  // The reset runs with the source range already off, so it seeks to the start of the whole
  // source; because the reset forces TRANSPORT_SAMPLE, the tab's own transport is put back after
  // it.
  kelvra_sample_reset(app);
  if (app->active_tab == KELVRA_TAB_TIMELINE) app->transport_mode = TRANSPORT_TIMELINE;
  if (app->active_tab == KELVRA_TAB_AUDIO) app->transport_mode = TRANSPORT_SCORE;
}

double sample_position(const KelvraApp* app, int32_t x) {
  if (static_cast<uint64_t>(app->selected_source) >= app->project.source_count) return 0;
  const double duration = app->project.sources[app->selected_source].duration;
  const Rect& strip = app->sample_strip;
  // Maps a pixel column to seconds, e.g. a strip at x 100, 400 px wide, over 20 s: x 300 gives 200
  // * 20 / 400 = 10 s. The max(width, 1) guards a collapsed strip, and the clamp keeps clicks
  // outside the strip inside [0, duration].
  const double t = static_cast<double>(x - strip.x) * duration / std::max(strip.width, 1);
  return std::clamp(t, 0.0, std::max(duration, 0.0));
}

void kelvra_sample_apply(KelvraApp* app, const SampleRange* range) {
  Project& project = app->project;
  if (static_cast<uint64_t>(app->selected_source) >= project.source_count) return;
  // An edited clip is stored whole, and the timeline end is recomputed because the clip's length
  // may have changed.
  if (selected_clip_of_source(app) != nullptr) {
    project.clips[app->selected_clip] = *range;
    kelvra_sequence_end(app);
  } else {
    Source& source = project.sources[app->selected_source];
    // In and out are written only when a range is marked, so toggling a switch on an unmarked
    // source does not fix its current whole length as a range.
    if (app->source_range_active) {
      source.in = range->in;
      source.out = range->out;
    }
    source.video = range->video;
    source.audio = range->audio;
    source.loop = range->loop;
    source.loops = range->loops;
  }
  kelvra_sample_reset(app);
}

void kelvra_select_clip(KelvraApp* app, uint64_t index) {
  app->pending_clip_name[0] = '\0';
  const Project& project = app->project;
  // A clip with a valid source opens the Sampling tab on it; otherwise only the index is kept, and
  // selected_clip_of_source will not treat it as a sample.
  if (index < project.clip_count && static_cast<uint64_t>(project.clips[index].source) < project.source_count) {
    const int64_t source = project.clips[index].source;
    kelvra_change_tab(app, KELVRA_TAB_SAMPLING);
    if (source != app->selected_source) kelvra_select(app, static_cast<uint64_t>(source));
    // The SOURCE layout draws only the source column, so it is widened to SPLIT to show the clip's
    // monitor and strip.
    if (app->layout_mode == KELVRA_LAYOUT_SOURCE) app->layout_mode = KELVRA_LAYOUT_SPLIT;
    app->selected_clip = static_cast<int64_t>(index);
    app->range_click_ms = 0;
    // The reset comes after the index is stored, so it seeks to the clip's in point.
    kelvra_sample_reset(app);
    return;
  }
  app->selected_clip = static_cast<int64_t>(index);
  app->range_click_ms = 0;
}

Rect* kelvra_sample_control(Rect* out, const KelvraApp* app, int32_t offset, int32_t width) {
  const Rect strip = app->sample_strip;
  *out = Rect{strip.x + kelvra_round(offset * app->control_scale), strip.y + strip.height + 5,
              kelvra_round(width * app->control_scale), 24};
  return out;
}

void kelvra_source_seek(KelvraApp* app, int32_t x) {
  const Project& project = app->project;
  if (static_cast<uint64_t>(app->selected_source) >= project.source_count) return;
  const Rect bar = app->source_seek_bar;
  const double fraction =
      std::clamp(static_cast<double>(x - bar.x - 4) / std::max(bar.width - 8, 1), 0.0, 1.0);
  app->source_playhead = fraction * project.sources[app->selected_source].duration;
  app->playing = 0;
  app->transport_mode = TRANSPORT_SOURCE;
  kelvra_seek(app);
}

void kelvra_sample_drag(KelvraApp* app, int32_t x) {
  const Project& project = app->project;
  if (static_cast<uint64_t>(app->selected_source) >= project.source_count) return;
  const double t = sample_position(app, x);
  const double duration = project.sources[app->selected_source].duration;
  // Ranges keep at least 50 ms, or the whole duration when the source is shorter than that.
  const double shortest = std::min(duration, 0.05);
  SampleRange range;
  kelvra_sample_range(&range, app);
  switch (app->drag_kind) {
    case KELVRA_DRAG_RANGE_IN:
      // The in point stops `shortest` before out and never goes below 0, e.g. with out at 3.0 a
      // drag to 4 s gives 2.95.
      range.in = std::max(std::min(t, range.out - shortest), 0.0);
      break;
    case KELVRA_DRAG_RANGE_OUT:
      range.out = std::min(duration, std::max(t, range.in + shortest));
      break;
    case KELVRA_DRAG_NEW_RANGE:
      // A new range spans from the anchor to the pointer in either direction, e.g. anchor 5 and a
      // drag back to 2 give 2..5; in is capped so `shortest` still fits before the end.
      range.in = std::min(duration - shortest, std::min(app->drag_anchor, t));
      range.out = std::max(std::max(app->drag_anchor, t), range.in + shortest);
      // Marking turns the source range on, so kelvra_sample_apply writes in and out into the
      // source when no clip is selected.
      app->source_range_active = 1;
      break;
    case KELVRA_DRAG_RANGE_BODY: {
      const double length = app->drag_start_out - app->drag_start_in;
      // The body keeps its starting length and shifts by the pointer's travel, clamped to [0,
      // duration - length], e.g. length 2, start in 3, anchor 4, pointer 9.5, duration 10:
      // min(8.5, 8) gives 8..10.
      range.in = std::max(std::min(app->drag_start_in + t - app->drag_anchor, duration - length), 0.0);
      range.out = range.in + length;
      break;
    }
    default:
      // Other drag kinds leave the range alone.
      return;
  }
  kelvra_sample_apply(app, &range);
}
