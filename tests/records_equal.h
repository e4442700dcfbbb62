// SPDX-License-Identifier: GPL-3.0-or-later
// Field-by-field equality of the document records (padding bytes never count).
#pragma once

#include <cstring>
#include <string>

#include "project/project.h"
#include "project/score.h"

namespace kelvra_test {

// Returns a label for the first group of fields that differs, or an empty string when the scores
// match. Groups are checked in order: head, counts, then each region, then each note, so a caller
// learns where the first mismatch is, such as "region 3".
inline std::string score_difference(const Score& a, const Score& b) {
  if (a.bpm != b.bpm || a.master != b.master || a.metronome != b.metronome || a.rolls != b.rolls)
    return "score head";
  // The counts must match before the loops run, because both loops index `b` with `a`'s counts.
  if (a.region_count != b.region_count || a.note_count != b.note_count) return "score counts";
  for (uint64_t i = 0; i < a.region_count; ++i) {
    const ScoreRegion& x = a.regions[i];
    const ScoreRegion& y = b.regions[i];
    // The instrument counts are compared before the memcmp, and `||` stops at the first
    // difference. So memcmp only runs when the counts match, and it reads just the
    // `instrument_count` bytes in use; any unused slots never count.
    if (x.start != y.start || x.end != y.end || x.volume != y.volume || x.pan != y.pan || x.roll != y.roll ||
        x.low != y.low || x.high != y.high || x.instrument_count != y.instrument_count || x.active != y.active ||
        std::memcmp(x.instruments, y.instruments, x.instrument_count) != 0)
      return "region " + std::to_string(i);
  }
  for (uint64_t i = 0; i < a.note_count; ++i) {
    const ScoreNote& x = a.notes[i];
    const ScoreNote& y = b.notes[i];
    if (x.beat != y.beat || x.length != y.length || x.velocity != y.velocity || x.region != y.region ||
        x.roll != y.roll || x.key != y.key)
      return "note " + std::to_string(i);
  }
  // An empty string is the only result that means the two scores are equal.
  return "";
}

// Clips compare without their document index, which moves with the file text.
inline bool same_clip(const Clip& a, const Clip& b) {
  // strcmp compares the text only up to its terminator, so leftover bytes after it in the id and
  // name arrays never count. The transform is compared field by field instead of as a block, which
  // keeps its padding out of the comparison.
  return std::strcmp(a.id, b.id) == 0 && std::strcmp(a.name, b.name) == 0 && a.source == b.source &&
         a.in == b.in && a.out == b.out && a.at == b.at && a.fade_in == b.fade_in && a.fade_out == b.fade_out &&
         a.gain == b.gain && a.lane == b.lane && a.loops == b.loops && a.video == b.video && a.audio == b.audio &&
         a.loop == b.loop && a.music == b.music && a.transform.x == b.transform.x &&
         a.transform.y == b.transform.y && a.transform.scale == b.transform.scale &&
         a.transform.edited == b.transform.edited;
}

// Sources compare by the text of their id, file and title, plus their timing and flags.
inline bool same_source(const Source& a, const Source& b) {
  return std::strcmp(a.id, b.id) == 0 && std::strcmp(a.file, b.file) == 0 && std::strcmp(a.title, b.title) == 0 &&
         a.in == b.in && a.out == b.out && a.duration == b.duration && a.loops == b.loops && a.video == b.video &&
         a.audio == b.audio && a.loop == b.loop && a.rendered == b.rendered;
}

// Titles compare their text, background and color as strings, then their timing and position.
inline bool same_title(const Title& a, const Title& b) {
  return std::strcmp(a.text, b.text) == 0 && std::strcmp(a.background, b.background) == 0 &&
         std::strcmp(a.color, b.color) == 0 && a.at == b.at && a.duration == b.duration && a.x == b.x && a.y == b.y;
}

}  // namespace kelvra_test
