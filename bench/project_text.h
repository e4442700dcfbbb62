// SPDX-License-Identifier: GPL-3.0-or-later
// Generated project files for the benchmarks: a full-capacity project and a
// large one padded with embedded media, both shaped like real saved projects.
#pragma once

#include <cstdio>
#include <string>

namespace kelvra_bench {

// Formats one piece into a 512-byte stack buffer and appends exactly the length snprintf returns,
// so each call's output is expected to fit in 511 characters.
inline void append_format(std::string* out, const char* format, auto... values) {
  char line[512];
  int length = std::snprintf(line, sizeof line, format, values...);
  out->append(line, static_cast<size_t>(length));
}

// 256 sources with cuts, 256 clips, 256 titles, 128 regions and 4096 notes,
// followed by `media_entries` embedded media entries of `media_bytes` each.
inline std::string project_text(int media_entries = 0, size_t media_bytes = 0) {
  std::string text = "{\n  \"schemaVersion\": 1, \"title\": \"Benchmark project\", \"primaryCanvas\": \"fullhd\",\n  \"sources\": [";
  // Durations run from 30.25 to 119.25 s, cycling every 90 sources; for example, source 100 gets
  // 40.25.
  for (int i = 0; i < 256; ++i)
    append_format(&text, "%s\n    {\"id\": \"source-%d\", \"file\": \"clip-%04d.mp4\", \"title\": \"Clip %d from the shoot\", \"duration\": %d.25}",
                  i ? "," : "", i, i, i, 30 + i % 90);
  text += "],\n  \"cuts\": {";
  // Each cut's out lies 12.25 s after its in; for example, source 13 gets in 3.5 and out 15.75,
  // audio true (13 % 3 is nonzero), mode loop and 2 loops.
  for (int i = 0; i < 256; ++i)
    append_format(&text, "%s\n    \"source-%d\": {\"in\": %d.5, \"out\": %d.75, \"video\": true, \"audio\": %s, \"mode\": \"%s\", \"loops\": %d}",
                  i ? "," : "", i, i % 10, 12 + i % 10, i % 3 ? "true" : "false", i % 2 ? "loop" : "cut", 1 + i % 4);
  text += "},\n  \"clips\": [";
  // Clip i starts at 3i + 0.125 s and lasts 2.75 s (1.5 to 4.25), so clips never overlap in time
  // even across lanes, which cycle 0 to 3.
  for (int i = 0; i < 256; ++i)
    append_format(&text,
                  "%s\n    {\"sourceId\": \"source-%d\", \"file\": \"clip-%04d.mp4\", \"id\": \"v3-%d-%d\", \"name\": \"Sample %d\", "
                  "\"at\": %d.125, \"in\": 1.5, \"out\": 4.25, \"lane\": %d, \"gain\": 0.85, \"video\": true, \"audio\": true, "
                  "\"mode\": \"cut\", \"loops\": 1, \"fadeIn\": 0.25, \"fadeOut\": 0.5, "
                  "\"transforms\": {\"fullhd\": {\"x\": 0.1, \"y\": -0.2, \"scale\": 0.5}, \"square\": {\"x\": 0, \"y\": 0, \"scale\": 1}}}",
                  i ? "," : "", i, i, 1000 + i, i, i + 1, i * 3, i % 4);
  text += "\n  ],\n  \"texts\": [";
  // Titles start every 2 s but last 2.5 s, so each one overlaps the next by 0.5 s.
  for (int i = 0; i < 256; ++i)
    append_format(&text, "%s\n    {\"text\": \"Title number %d\", \"at\": %d, \"duration\": 2.5, \"x\": 0.5, \"y\": 0.82, "
                  "\"style\": {\"background\": \"#101311\", \"color\": \"#e7efea\"}}",
                  i ? "," : "", i, i * 2);
  text += "\n  ],\n  \"audioScore\": { \"bpm\": 118, \"master\": 0.85, \"metronome\": true, \"rolls\": 8, \"regions\": [";
  // The 128 regions are 16 beats each and back to back, with rolls cycling through the 8 declared
  // rolls.
  for (int i = 0; i < 128; ++i)
    append_format(&text, "%s\n    { \"start\": %d, \"end\": %d, \"roll\": %d, \"low\": 24, \"high\": 96, \"volume\": 0.9, \"pan\": -0.25, "
                  "\"active\": 0, \"instruments\": [%d, 5] }",
                  i ? "," : "", i * 16, i * 16 + 16, i % 8, i % 5);
  text += "], \"notes\": [";
  // Each group of 32 notes fills one region, two notes per beat; for example, note 70 lands in
  // region 2 at beat 35.25 with key 58 and roll 2.
  for (int i = 0; i < 4096; ++i)
    append_format(&text, "%s\n    { \"beat\": %d.25, \"length\": 0.5, \"key\": %d, \"velocity\": 0.8, \"roll\": %d, \"region\": %d }",
                  i ? "," : "", (i / 32) * 16 + (i % 32) / 2, 36 + i % 48, (i / 32) % 8, i / 32);
  text += "] },\n  \"canvasSizes\": [\"fullhd\", \"square\", \"reels\"]";
  // With no entries requested, the embeddedMedia key is left out entirely.
  if (media_entries > 0) {
    text += ",\n  \"embeddedMedia\": [";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < media_entries; ++i) {
      append_format(&text, "%s\n    {\"name\": \"take-%d.m4a\", \"mime\": \"audio/mp4\", \"bytes\": %zu, \"data\": \"",
                    i ? "," : "", i, media_bytes);
      // Each entry's characters step through the 64-character table by 7, offset by the entry
      // number, so entries differ from one another.
      for (size_t k = 0; k < media_bytes; ++k) text += alphabet[(k * 7 + static_cast<size_t>(i)) & 63];
      text += "\"}";
    }
    text += "]";
  }
  text += "\n}\n";
  return text;
}

// A token-dense document at the reader's token limit: clips and notes only.
inline std::string dense_text() {
  std::string text = "{\"notes\": [";
  // The beat rises by one per note, keys cycle from 36 to 83, and every note carries region -1.
  for (int i = 0; i < 80000; ++i)
    append_format(&text, "%s{\"beat\": %d.25, \"length\": 0.5, \"key\": %d, \"velocity\": 0.8, \"roll\": %d, \"region\": -1}",
                  i ? "," : "", i, 36 + i % 48, i % 8);
  return text + "]}";
}

}  // namespace kelvra_bench
