// SPDX-License-Identifier: GPL-3.0-or-later
// Import of the older "music" member: patterns placed as blocks on channels
// become regions with their notes. Read only; the writer never produces it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "project/project.h"
#include "project/score_file.h"

namespace {

// Adds the notes of `pattern` to the region just added; returns whether any was added.
bool import_notes(const JsonDocument* document, uint64_t pattern, uint64_t track, Score* score, uint8_t* lowest,
                  uint8_t* highest) {
  // The caller appends the region and increments region_count before calling, so the last region
  // is the one these notes belong to; region_count must be at least 1 here.
  const uint64_t region_index = score->region_count - 1;
  const ScoreRegion& region = score->regions[region_index];
  // The track's "velocity" multiplies every note's velocity; a track without a numeric one scales
  // by 1.
  const double velocity_scale = project_number(document, track, "velocity", 1.0);
  const uint64_t notes = data_json_field(document, pattern, "notes");
  // A pattern without a "notes" array adds nothing, and the caller then keeps the region's full
  // 0..127 key range.
  if (data_json_kind(document, notes) != JSON_ARRAY) return false;
  bool added = false;
  // Once SCORE_MAX_NOTES is reached, the remaining notes of this and later patterns are dropped,
  // but the region itself stays.
  for (uint64_t element = data_json_child(document, notes); element != JSON_NONE && score->note_count < SCORE_MAX_NOTES;
       element = data_json_after(document, element, notes)) {
    // A note's "at" is relative to the start of the region, and a negative value lands on that
    // start. For example, a region at 8 with a note at 2.5 gives beat 10.5.
    const double beat = region.start + std::fmax(project_number(document, element, "at", 0.0), 0.0);
    // A note at or past the region's end is skipped. For example, a region starting at 8 and 4
    // beats long ends at 12, so a note at 4 (beat 12) is dropped. Because the end is clipped to
    // SCORE_MAX_BEATS, notes past that limit go too.
    if (beat >= region.end) continue;
    ScoreNote* note = &score->notes[score->note_count++];
    *note = ScoreNote{};
    note->beat = beat;
    // The length is at least a sixteenth of a beat, with no upper bound applied here.
    note->length = std::fmax(project_number(document, element, "length", 0.25), 0.0625);
    // The key is clamped and then truncated, so 60.7 becomes 60 and -3 becomes 0.
    note->key = static_cast<uint8_t>(std::clamp(project_number(document, element, "key", 60.0), 0.0, 127.0));
    // The track scale is applied before the clamp. For example, 0.8 times 1.5 gives 1.2, which is
    // stored as 1.0.
    note->velocity = static_cast<float>(
        std::clamp(project_number(document, element, "velocity", 0.8) * velocity_scale, 0.0, 1.0));
    note->region = static_cast<uint16_t>(region_index);
    // The note takes its region's roll, so it is drawn and played on the same roll as its block.
    note->roll = region.roll;
    // `!added` makes the first kept note seed both bounds, so the caller's zeros never count as a
    // key. Keys 64, 60 and 67 give lowest 60 and highest 67.
    if (!added || note->key < *lowest) *lowest = note->key;
    if (!added || note->key > *highest) *highest = note->key;
    added = true;
  }
  // This is false also when notes existed but every one fell past the region's end.
  return added;
}

}  // namespace

namespace {

// The elements of a "patterns" or "channels" array by their "id" (as read into
// a 96-byte field), the first element of each id kept with its position.
using IdIndex = std::unordered_map<std::string, std::pair<uint64_t, uint64_t>>;

// `emplace` never replaces an existing key, so the first element with a given id wins. `at` counts
// every element, with or without an id, so the stored position is the element's index in the
// array. Ids are cut to 95 bytes, so two ids that share their first 95 bytes collide.
void index_ids(const JsonDocument* document, uint64_t array, IdIndex* index) {
  if (data_json_kind(document, array) != JSON_ARRAY) return;
  uint64_t at = 0;
  for (uint64_t element = data_json_child(document, array); element != JSON_NONE;
       element = data_json_after(document, element, array), ++at) {
    char id[96] = "";
    project_string(document, element, "id", id, sizeof id);
    // Elements with no id, or an empty one, are not indexed and can never be found.
    if (id[0] != '\0') index->emplace(id, std::make_pair(element, at));
  }
}

// The element whose id is `id`, or JSON_NONE; `position` is set only when found.
uint64_t find_id(const IdIndex& index, const char* id, uint64_t* position) {
  // An empty id can never match, because such ids were never indexed; returning here skips the
  // hash lookup.
  if (id[0] == '\0') return JSON_NONE;
  const auto found = index.find(id);
  if (found == index.end()) return JSON_NONE;
  // When nothing is found, `position` keeps whatever the caller preset.
  if (position != nullptr) *position = found->second.second;
  return found->second.first;
}

}  // namespace

// The "music" member is turned into regions and notes. The number of rolls grows to the highest
// channel position used, plus one. The result is always true, so an odd or empty "music" member
// never refuses a project.
bool project_import_music(Project* project) {
  Score* score = &project->score;
  const JsonDocument* document = &project->document;
  const uint64_t music = data_json_field(document, 0, "music");
  // Missing or out-of-range values fall back or clamp, with 120 bpm in 20..400 and master 0.85 in
  // 0..2.
  score->bpm = std::clamp(project_number(document, music, "bpm", 120.0), 20.0, 400.0);
  score->master = static_cast<float>(std::clamp(project_number(document, music, "master", 0.85), 0.0, 2.0));
  // The roll count starts at 1 and only grows, at the end of each imported block.
  score->rolls = 1;
  score->metronome = 0;
  const uint64_t blocks = data_json_field(document, music, "blocks");
  // Without a "blocks" array the score stays empty, and that still counts as a successful read.
  if (data_json_kind(document, blocks) != JSON_ARRAY) return true;
  // Looked up by id once each, so that a file of many blocks imports in linear time.
  IdIndex patterns;
  IdIndex channels;
  index_ids(document, data_json_field(document, music, "patterns"), &patterns);
  index_ids(document, data_json_field(document, music, "channels"), &channels);

  // Blocks past SCORE_MAX_REGIONS are ignored.
  for (uint64_t block = data_json_child(document, blocks); block != JSON_NONE && score->region_count < SCORE_MAX_REGIONS;
       block = data_json_after(document, block, blocks)) {
    char pattern_id[96] = "";
    char channel_id[96] = "";
    project_string(document, block, "pattern", pattern_id, sizeof pattern_id);
    project_string(document, block, "channel", channel_id, sizeof channel_id);
    // A block whose pattern id is unknown or empty is skipped at the check below.
    const uint64_t pattern = find_id(patterns, pattern_id, nullptr);
    uint64_t position = 0;
    // An unknown or empty channel id does not skip the block: `position` keeps its 0, so the block
    // lands on roll 0.
    const uint64_t channel = find_id(channels, channel_id, &position);
    // A channel whose index in the array is SCORE_MAX_ROLLS or more has no roll to play on, so its
    // blocks are dropped.
    if (pattern == JSON_NONE || position > SCORE_MAX_ROLLS - 1) continue;
    const uint64_t track = data_json_field(document, channel, "track");

    // The region is appended before import_notes runs, because that function finds its region as
    // the last one.
    ScoreRegion* region = &score->regions[score->region_count++];
    *region = ScoreRegion{};
    // The start is clamped so that at least a quarter beat fits before SCORE_MAX_BEATS.
    region->start = std::clamp(project_number(document, block, "at", 0.0), 0.0, SCORE_MAX_BEATS - 0.25);
    // The pattern's "beats" sets the length, defaulting to 4 and never below 0.25. A block at 2 of
    // a 4-beat pattern ends at 6, unless the end is clipped to SCORE_MAX_BEATS.
    const double beats = std::fmax(project_number(document, pattern, "beats", 4.0), 0.25);
    region->end = std::fmin(region->start + beats, SCORE_MAX_BEATS);
    region->roll = static_cast<uint8_t>(position);
    // Channel and track volumes multiply before the clamp, so 0.8 times 1.5 gives 1.2. A muted
    // channel always gets 0.
    const double volume = project_number(document, channel, "volume", 1.0) * project_number(document, track, "volume", 1.0);
    region->volume = project_boolean(document, channel, "mute", 0) ? 0.0f : static_cast<float>(std::clamp(volume, 0.0, 2.0));
    region->pan = static_cast<float>(std::clamp(project_number(document, channel, "pan", 0.0), -1.0, 1.0));
    // The region starts with the full key range, and the range is narrowed below only when notes
    // were imported.
    region->low = 0;
    region->high = 127;
    char instrument[16] = "";
    project_string(document, channel, "instrument", instrument, sizeof instrument);
    // Only names beginning with "kit-" choose the drum kit; any other name, or none, chooses
    // piano. Cutting the name to 15 bytes cannot affect this prefix test.
    region->instruments[0] = std::strncmp(instrument, "kit-", 4) == 0 ? SCORE_DRUM_KIT : SCORE_PIANO;
    region->instrument_count = 1;
    region->active = 0;
    if (score->rolls < position + 1) score->rolls = position + 1;

    uint8_t lowest = 0;
    uint8_t highest = 0;
    if (import_notes(document, pattern, track, score, &lowest, &highest)) {
      // The range is padded by 2 keys on each side and kept inside 0..127. Keys 60..67 give
      // 58..69; keys 1..126 give 0..127.
      region->low = static_cast<uint8_t>(lowest >= 2 ? lowest - 2 : 0);
      region->high = static_cast<uint8_t>(highest + 2 <= 127 ? highest + 2 : 127);
    }
  }
  return true;
}
