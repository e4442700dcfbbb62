// SPDX-License-Identifier: GPL-3.0-or-later
// Timeline bookkeeping shared by every edit of clip times and counts, and
// placing the sample range on the timeline as a new clip.
#include <cmath>
#include <cstdio>

#include "editor/app.h"
#include "editor/editor.h"
#include "editor/history.h"
#include "media/poster.h"
#include "media/streams.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

// Takes what the poster worker learned of source i's file: its streams, and
// its length where the library does not know it yet; a still gets the
// length of a placed still. False while nothing is known.
bool learn_source(KelvraApp* app, uint64_t i) {
  Source& source = app->project.sources[i];
  char path[KELVRA_PATH_SIZE];
  // With no path the source stays unknown; its streams stay 0, so it is asked again on the next
  // call.
  if (!kelvra_path(app->media_folder, source.file, path)) return false;
  PosterFacts facts{};
  if (app->posters != nullptr) {
    kelvra_poster_facts(app->posters, path, &facts);
  } else if (sys_file_kind(path) == SYS_FILE_READABLE) {
    // No worker to ask (a headless editor): a regular file is read here.
    facts.streams = media_source_streams(path);
  }
  // Zero streams means nothing is learned yet; the fields are left at 0 so later calls retry.
  if (facts.streams == 0) return false;
  app->source_streams[i] = facts.streams;
  app->source_still[i] = facts.still;
  // A still lasts at least KELVRA_STILL_SECONDS; other lengths only grow, and a length past
  // PROJECT_NUMBER_LIMIT is not taken.
  if (facts.still) source.duration = std::fmax(source.duration, KELVRA_STILL_SECONDS);
  else if (facts.duration > source.duration && facts.duration <= PROJECT_NUMBER_LIMIT) source.duration = facts.duration;
  return true;
}

}  // namespace

uint8_t kelvra_source_streams(KelvraApp* app, int64_t index) {
  const Project& project = app->project;
  if (index < 0 || static_cast<uint64_t>(index) >= project.source_count) return 0;
  // A zero entry means not yet learned, so the file is asked about on demand.
  if (app->source_streams[index] == 0) learn_source(app, static_cast<uint64_t>(index));
  return app->source_streams[index];
}

void kelvra_learn_sources(KelvraApp* app) {
  for (uint64_t i = 0; i < app->project.source_count; ++i)
    if (app->source_streams[i] == 0) learn_source(app, i);
}

bool kelvra_switch_refused(KelvraApp* app, int64_t source, bool music, bool video) {
  if (music) {
    // A music clip refuses only turning Video on.
    if (!video) return false;
    kelvra_status(app, "A music clip has no pictures: its Video stays off.");
    return true;
  }
  const uint8_t streams = kelvra_source_streams(app, source);
  // While the streams are unknown, no switch is refused.
  if (!(streams & MEDIA_STREAMS_KNOWN)) return false;
  if (video && !(streams & MEDIA_STREAMS_PICTURES)) {
    kelvra_status(app, "This source has no pictures: its Video stays off.");
    return true;
  }
  // With `video` false the request is the Audio switch.
  if (!video && !(streams & MEDIA_STREAMS_SOUND)) {
    kelvra_status(app, "This source has no sound: its Audio stays off.");
    return true;
  }
  return false;
}

void kelvra_check_sources(KelvraApp* app) {
  const Project& project = app->project;
  // Cleared so every source's streams are learned again.
  for (uint8_t& streams : app->source_streams) streams = 0;  // learned again from the poster worker
  for (uint8_t& still : app->source_still) still = 0;
  for (uint64_t i = 0; i < PROJECT_MAX_ROWS; ++i) {
    char path[KELVRA_PATH_SIZE];
    // Rows past the source count read as readable so they never show as missing; a source whose
    // path cannot be built counts as missing.
    app->source_missing[i] = i >= project.source_count                                          ? SYS_FILE_READABLE
                             : kelvra_path(app->media_folder, project.sources[i].file, path) ? sys_file_kind(path)
                                                                                              : SYS_FILE_MISSING;
  }
}

void kelvra_report_lost_clips(KelvraApp* app) {
  const uint64_t lost = kelvra_project_lost_clips(&app->project);
  if (lost == 0) return;
  char text[160];
  kelvra_lost_clips_text(lost, text, sizeof text);
  kelvra_status(app, text);
}

// The end is the latest clip end or end of a title with positive length, e.g. a clip at 4 s
// lasting 3 s and a title at 5 s lasting 4 s give 9; with neither it is 0, and a later playhead is
// pulled back to it.
void kelvra_sequence_end(KelvraApp* app) {
  const Project& project = app->project;
  double end = 0.0;
  for (uint64_t i = 0; i < project.clip_count; ++i)
    end = std::fmax(end, project.clips[i].at + kelvra_clip_length(&project.clips[i]));
  for (uint64_t i = 0; i < project.title_count; ++i)
    if (project.titles[i].duration > 0) end = std::fmax(end, project.titles[i].at + project.titles[i].duration);
  app->project.timeline_end = end;
  if (app->timeline_playhead > end) app->timeline_playhead = end;
}

void kelvra_place(KelvraApp* app) {
  Project& project = app->project;
  if (static_cast<uint64_t>(app->selected_source) >= project.source_count) return;
  if (project.clip_count >= PROJECT_MAX_ROWS) {
    kelvra_status(app, "The timeline holds 256 clips, the most it can: remove one to place another.");
    return;
  }
  // Learning the streams first lets kelvra_sample_range set the switches to fit the file.
  kelvra_source_streams(app, app->selected_source);
  // Without a marked range the whole source goes.
  const bool whole = !kelvra_has_sample(app);
  SampleRange range;
  kelvra_sample_range(&range, app);
  // An unknown length gives out = in = 0, and the negated test also rejects a NaN bound.
  if (!(range.in < range.out)) {
    kelvra_status(app, "This source's length is not known yet: play it, or mark a range to place.");
    return;
  }
  // History is opened before the project changes; when it fails nothing is placed.
  if (!kelvra_history_begin(app)) return;
  const uint64_t index = project.clip_count;
  Clip& clip = project.clips[index];
  clip = Clip{};
  clip.source = app->selected_source;
  clip.json_index = KELVRA_NONE;  // no object of the loaded file
  clip.in = range.in;
  clip.out = range.out;
  clip.loops = range.loops;
  clip.video = range.video;
  clip.audio = range.audio;
  clip.loop = range.loop;
  clip.at = app->timeline_playhead;
  clip.gain = 1;
  clip.transform.scale = 1;
  clip.aspect = KELVRA_ASPECT_FIT;  // a new clip shows its whole picture
  // The lane search's result picks the status text at the end.
  const bool free = kelvra_place_lane(&project, &clip);
  project.clip_count = index + 1;
  app->selected_clip = static_cast<int64_t>(index);
  // Reset with the new clip selected, so the transport seeks to its in point.
  kelvra_sample_reset(app);
  // A pending name is used once; otherwise the name counts from 1, e.g. index 2 gives "Sample 3".
  if (app->pending_clip_name[0] != '\0') {
    std::snprintf(clip.name, sizeof clip.name, "%s", app->pending_clip_name);
    app->pending_clip_name[0] = '\0';
  } else {
    std::snprintf(clip.name, sizeof clip.name, "Sample %llu", static_cast<unsigned long long>(index + 1));
  }
  // The serial separates clips placed within the same millisecond.
  app->clip_serial += 1;
  std::snprintf(clip.id, sizeof clip.id, "v3-%llu-%llu", static_cast<unsigned long long>(ui_time_ms()),
                static_cast<unsigned long long>(app->clip_serial));
  kelvra_sequence_end(app);
  app->dirty = 1;
  if (whole)
    kelvra_status(app, free ? "Placed the whole source on the timeline; mark a range on the strip to place part of it."
                            : "Placed the whole source on lane 1 over what is there: no lane is free for it.");
  else
    kelvra_status(app, free ? "Placed a source range on the timeline."
                            : "Placed a source range on lane 1 over what is there: no lane is free for it.");
}
