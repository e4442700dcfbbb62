// SPDX-License-Identifier: GPL-3.0-or-later
// Where new clips go on the timeline: the lowest lane free for the clip's
// whole length from the playhead, and the score placed as a music clip from
// the Audio tab.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "editor/app.h"
#include "editor/editor.h"
#include "editor/history.h"
#include "platform/clock.h"
#include "project/score.h"

// Tries lanes upward from 0 and returns the first with no clip overlapping [at, at + length).
// Clips on lanes past the last placeable one count as the last lane. A negative length counts as
// 0. When every lane is taken, *found is false and 0 is returned.
uint32_t kelvra_free_lane(const Project* project, double at, double length, bool* found) {
  const double end = at + std::max(length, 0.0);
  for (uint32_t lane = 0; lane < KELVRA_PLACE_LANES; ++lane) {
    bool free = true;
    // The scan also stops at PROJECT_MAX_ROWS clips.
    for (uint64_t i = 0; i < project->clip_count && i < PROJECT_MAX_ROWS && free; ++i) {
      const Clip& clip = project->clips[i];
      if (std::min<uint32_t>(clip.lane, KELVRA_PLACE_LANES - 1) != lane) continue;
      const double clip_end = clip.at + kelvra_clip_length(&clip);
      // A clip over 2..5 and a new one at 5 with length 3 give 2 < 8 but 5 > 5 false, so the lane
      // stays free.
      free = !(clip.at < end && clip_end > at);  // touching ends do not overlap
    }
    if (free) {
      *found = true;
      return lane;
    }
  }
  *found = false;
  return 0;
}

bool kelvra_place_lane(const Project* project, Clip* clip) {
  bool found = false;
  // The lane is written even when none is free, in which case it is 0.
  clip->lane = kelvra_free_lane(project, clip->at, kelvra_clip_length(clip), &found);
  return found;
}

void kelvra_place_score(KelvraApp* app) {
  Project& project = app->project;
  const Score& score = project.score;
  double first = 0;
  // The whole score is the default. A valid selected region replaces it with its own beats.
  double last = kelvra_score_end(&score);
  const int64_t region = app->roll.selected_region;
  if (region >= 0 && static_cast<uint64_t>(region) < score.region_count) {
    first = score.regions[region].start;
    last = score.regions[region].end;
  }
  // Covers equal or reversed ends, and a NaN end too.
  if (!(last > first)) {
    kelvra_status(app, "The score is empty: draw a region or notes before placing it.");
    return;
  }
  if (project.clip_count >= PROJECT_MAX_ROWS) {
    kelvra_status(app, "The timeline holds as many clips as it can.");
    return;
  }
  if (!kelvra_history_begin(app)) return;
  // Beats become seconds: at 120 BPM a beat is 0.5 s, so beats 4 to 12 give in 2 and out 6.
  const double seconds_per_beat = 60.0 / kelvra_score_bpm(&score);
  const uint64_t index = project.clip_count;
  Clip& clip = project.clips[index];
  clip = Clip{};
  // A source of -1 ties the clip to no media source.
  clip.source = -1;
  clip.json_index = KELVRA_NONE;
  clip.in = first * seconds_per_beat;
  clip.out = last * seconds_per_beat;
  clip.at = app->timeline_playhead;
  clip.gain = 1;
  clip.loops = 1;
  clip.audio = 1;
  clip.music = 1;
  clip.transform.scale = 1;
  const bool free = kelvra_place_lane(&project, &clip);
  if (region >= 0 && static_cast<uint64_t>(region) < score.region_count)
    std::snprintf(clip.name, sizeof clip.name, "Score, beats %g-%g", first + 1, last);
  else
    std::snprintf(clip.name, sizeof clip.name, "Score");
  // The serial joins the millisecond clock in the id, so two clips placed within one millisecond
  // still differ.
  app->clip_serial += 1;
  std::snprintf(clip.id, sizeof clip.id, "v3-%llu-%llu", static_cast<unsigned long long>(ui_time_ms()),
                static_cast<unsigned long long>(app->clip_serial));
  // The count grows only once the clip is fully filled in.
  project.clip_count = index + 1;
  kelvra_sequence_end(app);
  app->dirty = 1;
  char text[160];
  // The lane is shown counted from 1.
  std::snprintf(text, sizeof text, !free ? "Placed the score on lane 1 over what is there: no lane is free for it."
                                                      : "Placed the score on lane %u of the timeline.",
                clip.lane + 1);
  kelvra_status(app, text);
}
