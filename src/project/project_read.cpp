// SPDX-License-Identifier: GPL-3.0-or-later
// Project file reading, all or nothing: a file is read into a fresh candidate
// record that replaces the open project only when every check has passed.
// Also the media folder and the one rule that turns a bare name into a path.
//
// Index:
//   [folder]   kelvra_media_folder, kelvra_path
//   [fields]   project_string, project_number, project_boolean
//   [sections] sources and cuts, canvases, clips, titles
//   [open]     kelvra_project_open, kelvra_project_open_bytes, kelvra_project_close
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "platform/files.h"
#include "project/project.h"
#include "project/score_file.h"

namespace {

// A whole count from a clamped number, fraction dropped.
uint32_t whole(double value, double low, double high) { return static_cast<uint32_t>(std::clamp(value, low, high)); }

// A loop count as written: any finite number, however large, is clamped to
// 1..101 (a count past the number limit is no less a count).
uint32_t loop_count(const JsonDocument* document, uint64_t object) {
  // The raw token is parsed here rather than through project_number, which would return its
  // fallback for a magnitude past PROJECT_NUMBER_LIMIT. This way a huge count such as 1e300 still
  // reads as 101.
  const uint64_t index = data_json_field(document, object, "loops");
  if (data_json_kind(document, index) != JSON_NUMBER) return 1;
  const JsonToken& token = document->tokens[index];
  const char* start = document->text + token.start;
  char* end = nullptr;
  const double value = std::strtod(start, &end);
  // A token that strtod does not consume whole, or a NaN, reads as 1; infinities simply clamp to
  // an end of the range.
  if (end != document->text + token.end || std::isnan(value)) return 1;
  // The fraction is dropped after the clamp, so 2.9 gives 2 and 0 gives 1.
  return whole(value, 1.0, 101.0);
}

}  // namespace

// ------------------------------------------------------------------ [folder]

bool kelvra_media_folder(char* buffer) {
  // The environment variable is used when it is set and non-empty; otherwise the folder is built
  // under HOME.
  const char* media = std::getenv("ZARNELK_MEDIA");
  int length;
  if (media != nullptr && media[0] != '\0') {
    length = std::snprintf(buffer, KELVRA_PATH_SIZE, "%s", media);
  } else {
    const char* home = std::getenv("HOME");
    // Without HOME the call fails and `buffer` is left unwritten.
    if (home == nullptr) return false;
    length = std::snprintf(buffer, KELVRA_PATH_SIZE, "%s/Videos/Zarnel", home);
  }
  // snprintf returns the length it would have written, so a value of KELVRA_PATH_SIZE or more
  // means the text was cut. The buffer is then emptied so that a partial path is never used.
  if (length < 1 || length >= static_cast<int>(KELVRA_PATH_SIZE)) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

// Builds folder + "/" + name only when the name is a single entry. This keeps the result a file
// directly inside the folder.
bool kelvra_path(const char* folder, const char* name, char* buffer) {
  if (folder == nullptr || name == nullptr || name[0] == '\0') return false;
  // Every byte but "/" (and the terminating NUL) may stand in a file name.
  if (std::strchr(name, '/') != nullptr) return false;
  // "." and ".." are refused because they would name the folder itself or its parent.
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  // A trailing "/" on the folder is not stripped, so "a/" and "b" give "a//b".
  int length = std::snprintf(buffer, KELVRA_PATH_SIZE, "%s/%s", folder, name);
  // This applies the same truncation rule as kelvra_media_folder: a cut path empties the buffer
  // and fails.
  if (length < 1 || length >= static_cast<int>(KELVRA_PATH_SIZE)) {
    buffer[0] = '\0';
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ [fields]

namespace {

// Copies `text` (null: nothing) into `buffer`, cut to fit, and frees it.
void take_string(char* text, char* buffer, size_t size) {
  // `text` is always freed, since the caller hands over ownership. With a null text or a zero
  // size, `buffer` is left as it was, with not even a terminator written.
  if (text == nullptr || size == 0) {
    std::free(text);
    return;
  }
  // A text cut to fit never ends in part of a UTF-8 character: the painter
  // refuses invalid UTF-8 and would show nothing at all.
  size_t length = std::strlen(text);
  // The text is cut to size - 1 to leave room for the NUL. Then `length` steps back over
  // continuation bytes (10xxxxxx) until the first dropped byte is a lead byte, so a partly copied
  // character is dropped whole. With size 4 and "ab€" (three bytes), length goes from 3 to 2 and
  // the result is "ab".
  if (length >= size) {
    length = size - 1;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  std::free(text);
}

}  // namespace

// Strings and texts both pass through take_string, so each is cut on a character boundary and its
// allocation freed.
void project_string(const JsonDocument* document, uint64_t object, const char* key, char* buffer,
                    size_t size) {
  take_string(data_json_string(document, data_json_field(document, object, key)), buffer, size);
}

void project_text(const JsonDocument* document, uint64_t object, const char* key, char* buffer, size_t size) {
  take_string(data_json_text(document, data_json_field(document, object, key)), buffer, size);
}

// The fallback is returned when the field is missing, is not a number, is not wholly consumed by
// strtod, or is non-finite or beyond PROJECT_NUMBER_LIMIT in magnitude. clip_gain passes NAN as
// the fallback to tell these cases apart.
double project_number(const JsonDocument* document, uint64_t object, const char* key, double fallback) {
  uint64_t index = data_json_field(document, object, key);
  if (data_json_kind(document, index) != JSON_NUMBER) return fallback;
  const JsonToken& token = document->tokens[index];
  const char* start = document->text + token.start;
  char* end = nullptr;
  double value = std::strtod(start, &end);
  if (end != document->text + token.end) return fallback;
  if (!std::isfinite(value) || std::fabs(value) > PROJECT_NUMBER_LIMIT) return fallback;
  return value;
}

uint8_t project_boolean(const JsonDocument* document, uint64_t object, const char* key, uint8_t fallback) {
  // The value starts at the fallback and is handed to data_json_bool to be set.
  uint8_t value = fallback;
  data_json_bool(document, data_json_field(document, object, key), &value);
  return value;
}

// ---------------------------------------------------------------- [sections]

bool project_read_sources(Project* candidate) {
  const JsonDocument* document = &candidate->document;
  char layout[16] = "";
  project_string(document, 0, "layout", layout, sizeof layout);
  // "source" maps to 1 and "edit" to 2; any other layout word, or none, maps to 0.
  candidate->layout = std::strcmp(layout, "source") == 0 ? 1 : std::strcmp(layout, "edit") == 0 ? 2 : 0;

  uint64_t sources = data_json_field(document, 0, "sources");
  // A project with no "sources" member reads as having none, which is not a failure.
  if (sources == JSON_NONE) return true;
  uint64_t count = 0;
  // The count is checked before the loop writes, so candidate->sources is never indexed past
  // PROJECT_MAX_ROWS. A member that data_json_array_count refuses fails the read.
  if (!data_json_array_count(document, sources, &count) || count > PROJECT_MAX_ROWS) return false;
  // "cuts" is looked up by each source's id below; a source with no cut takes every fallback.
  const uint64_t cuts = data_json_field(document, 0, "cuts");
  for (uint64_t element = data_json_child(document, sources); element != JSON_NONE;
       element = data_json_after(document, element, sources)) {
    Source* source = &candidate->sources[candidate->source_count];
    project_string(document, element, "id", source->id, sizeof source->id);
    // A source with no id fails the whole project, and the half-filled entry is not counted.
    if (source->id[0] == '\0') return false;
    project_string(document, element, "file", source->file, sizeof source->file);
    project_text(document, element, "title", source->title, sizeof source->title);
    source->rendered = project_boolean(document, element, "rendered", 0);
    const uint64_t cut = data_json_field(document, cuts, source->id);
    // The values are forced into order: in is at least 0, out at least in, and duration at least
    // out. With in 5, an out of 3 becomes 5, and a duration of 4 becomes 5.
    source->in = std::fmax(project_number(document, cut, "in", 0.0), 0.0);
    source->out = std::fmax(project_number(document, cut, "out", source->in), source->in);
    source->duration = std::fmax(project_number(document, element, "duration", 0.0), source->out);
    // Both video and audio default to on.
    source->video = project_boolean(document, cut, "video", 1);
    source->audio = project_boolean(document, cut, "audio", 1);
    source->loops = loop_count(document, cut);
    char mode[12] = "";
    project_string(document, cut, "mode", mode, sizeof mode);
    // Only the exact word "loop" turns looping on, and anything else leaves it off.
    source->loop = std::strcmp(mode, "loop") == 0;
    // The count is raised only once the entry is complete.
    ++candidate->source_count;
  }
  return true;
}

// "loudness": "off", or a target from -40 to -5 LUFS; anything else reads as the default.
void project_read_loudness(Project* candidate) {
  const JsonDocument* document = &candidate->document;
  const uint64_t value = data_json_field(document, 0, "loudness");
  // Both fields are reset first, so any form of "loudness" not matched below leaves the default
  // (off = 0, target 0).
  candidate->loudness_off = 0;
  candidate->loudness_target = 0;
  if (data_json_kind(document, value) == JSON_STRING) {
    char word[8] = "";
    project_string(document, 0, "loudness", word, sizeof word);
    candidate->loudness_off = std::strcmp(word, "off") == 0;
  } else if (data_json_kind(document, value) == JSON_NUMBER) {
    const double target = project_number(document, 0, "loudness", 0.0);
    // A target outside -40..-5, such as -3, keeps 0, the default.
    if (target >= -40.0 && target <= -5.0) candidate->loudness_target = target;
  }
}

void project_read_canvas(Project* candidate) {
  const JsonDocument* document = &candidate->document;
  char primary[24] = "";
  // Snap defaults to on, and the stored flag is its inverse.
  candidate->snap_off = !project_boolean(document, 0, "snap", 1);
  project_read_loudness(candidate);
  project_string(document, 0, "primaryCanvas", primary, sizeof primary);
  const uint64_t sizes = data_json_field(document, 0, "canvasSizes");
  if (data_json_kind(document, sizes) == JSON_ARRAY) {
    for (uint64_t element = data_json_child(document, sizes); element != JSON_NONE;
         element = data_json_after(document, element, sizes)) {
      // Non-string entries are skipped; each string's allocation is freed after the match.
      char* key = data_json_string(document, element);
      if (key == nullptr) continue;
      for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i) {
        if (std::strcmp(kelvra_canvases[i].key, key) != 0) continue;
        // Each entry naming a known canvas sets that canvas's bit; a repeated name sets the same
        // bit again.
        candidate->canvas_mask |= 1u << i;
        // The candidate comes from calloc, so primary_canvas is empty until the first known canvas
        // in the list fills it.
        if (candidate->primary_canvas[0] == '\0')
          std::snprintf(candidate->primary_canvas, sizeof candidate->primary_canvas, "%s", key);
        break;
      }
      std::free(key);
    }
  }
  // A missing or unknown "primaryCanvas" keeps the first listed canvas as primary.
  if (primary[0] == '\0') return;
  // A known "primaryCanvas" overrides the list's choice even when it is absent from "canvasSizes",
  // whose bit stays unset.
  for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i) {
    if (std::strcmp(kelvra_canvases[i].key, primary) == 0) {
      std::snprintf(candidate->primary_canvas, sizeof candidate->primary_canvas, "%s", primary);
      return;
    }
  }
}

namespace {

// A clip's gain, from silence to PROJECT_MOST_GAIN (1 when missing). A number
// past the reader's limit is as far past +10 dB as any, and reads as +10 dB
// too (as silence when negative).
double clip_gain(const JsonDocument* document, uint64_t clip) {
  // The NAN fallback marks "no usable number", which covers a missing field, a non-number, or a
  // value past the reader's limit.
  const double gain = project_number(document, clip, "gain", NAN);
  if (!std::isnan(gain)) return std::clamp(gain, 0.0, PROJECT_MOST_GAIN);
  const uint64_t field = data_json_field(document, clip, "gain");
  // A missing or non-numeric gain reads as 1.
  if (data_json_kind(document, field) != JSON_NUMBER) return 1.0;
  // This is a number that project_number refused, so only its sign decides: -1e400 gives 0 and
  // 1e400 gives PROJECT_MOST_GAIN.
  return document->text[document->tokens[field].start] == '-' ? 0.0 : PROJECT_MOST_GAIN;
}

}  // namespace

void project_clip(Project* candidate, Clip* clip, uint64_t index) {
  const JsonDocument* document = &candidate->document;
  char source_id[96] = "";
  char file[KELVRA_PATH_SIZE] = "";
  char mode[12] = "";
  project_string(document, index, "sourceId", source_id, sizeof source_id);
  project_string(document, index, "file", file, sizeof file);
  project_string(document, index, "mode", mode, sizeof mode);
  clip->loop = std::strcmp(mode, "loop") == 0;
  project_string(document, index, "id", clip->id, sizeof clip->id);
  project_text(document, index, "name", clip->name, sizeof clip->name);
  // The clip keeps the index of its element in the document.
  clip->json_index = index;
  // The aspect of the clip, and of each canvas that sets its own; a project
  // that names none shows its pictures filling the canvas.
  char aspect[8] = "";
  project_string(document, index, "aspect", aspect, sizeof aspect);
  const uint8_t named = kelvra_aspect_named(aspect);
  // A missing or unknown aspect reads as fill.
  clip->aspect = named < KELVRA_ASPECT_COUNT ? named : KELVRA_ASPECT_FILL;
  const uint64_t transforms = data_json_field(document, index, "transforms");
  for (uint32_t c = 0; c < KELVRA_CANVAS_COUNT; ++c) {
    aspect[0] = '\0';
    project_string(document, data_json_field(document, transforms, kelvra_canvases[c].key), "aspect", aspect,
                   sizeof aspect);
    const uint8_t own = kelvra_aspect_named(aspect);
    // A canvas's own aspect is stored plus one, so 0 means the canvas sets none. A named index of
    // 2 is stored as 3.
    clip->canvas_aspect[c] = own < KELVRA_ASPECT_COUNT ? static_cast<uint8_t>(own + 1) : 0;
  }
  // The transform is reset before project_read_transform fills it.
  clip->transform = Transform{};
  project_read_transform(candidate, clip);
  clip->in = std::fmax(project_number(document, index, "in", 0.0), 0.0);
  // The out point is never before the in point, and a missing out equals in.
  clip->out = std::fmax(project_number(document, index, "out", clip->in), clip->in);
  clip->at = std::fmax(project_number(document, index, "at", 0.0), 0.0);
  // The lane is clamped to 0..7 with the fraction dropped, so 3.6 gives lane 3.
  clip->lane = whole(project_number(document, index, "lane", 0.0), 0.0, 7.0);
  clip->loops = loop_count(document, index);
  clip->audio = project_boolean(document, index, "audio", 1);
  clip->video = project_boolean(document, index, "video", 1);
  clip->music = project_boolean(document, index, "music", 0);
  clip->gain = clip_gain(document, index);
  // "fade" is the default for both sides, and "fadeIn" or "fadeOut" overrides one side. For
  // example, fade 1 with fadeIn 0.5 gives 0.5 in and 1 out.
  const double fade = project_number(document, index, "fade", 0.0);
  clip->fade_in = project_number(document, index, "fadeIn", fade);
  clip->fade_out = project_number(document, index, "fadeOut", fade);

  clip->source = -1;
  // The first source matching either the id or the file wins. This relies on project_read_sources
  // having run already; empty ids and files never match.
  for (uint64_t i = 0; i < candidate->source_count; ++i) {
    const Source& source = candidate->sources[i];
    if ((source_id[0] != '\0' && std::strcmp(source_id, source.id) == 0) ||
        (file[0] != '\0' && std::strcmp(file, source.file) == 0)) {
      clip->source = static_cast<int64_t>(i);
      break;
    }
  }
}

void project_title(const JsonDocument* document, uint64_t element, Title* title) {
  *title = Title{};
  title->json_index = element;
  title->at = std::fmax(project_number(document, element, "at", 0.0), 0.0);
  // A duration defaults to 2 seconds and is floored at 0; a title of duration 0 is kept but never
  // lengthens the timeline.
  title->duration = std::fmax(project_number(document, element, "duration", 2.0), 0.0);
  // The position is clamped to 0..1 on each axis, with defaults 0.5 and 0.82.
  title->x = std::clamp(project_number(document, element, "x", 0.5), 0.0, 1.0);
  title->y = std::clamp(project_number(document, element, "y", 0.82), 0.0, 1.0);
  project_text(document, element, "text", title->text, sizeof title->text);
  const uint64_t style = data_json_field(document, element, "style");
  project_string(document, style, "background", title->background, sizeof title->background);
  project_string(document, style, "color", title->color, sizeof title->color);
}

bool project_read_sequence(Project* candidate) {
  project_read_canvas(candidate);
  const JsonDocument* document = &candidate->document;
  const uint64_t clips = data_json_field(document, 0, "clips");
  const uint64_t texts = data_json_field(document, 0, "texts");
  uint64_t count = 0;
  // Both counts are checked before any element is written, so the loops below cannot index past
  // PROJECT_MAX_ROWS.
  if (clips != JSON_NONE && (!data_json_array_count(document, clips, &count) || count > PROJECT_MAX_ROWS))
    return false;
  if (texts != JSON_NONE && (!data_json_array_count(document, texts, &count) || count > PROJECT_MAX_ROWS))
    return false;

  for (uint64_t element = data_json_child(document, clips); element != JSON_NONE;
       element = data_json_after(document, element, clips)) {
    Clip* clip = &candidate->clips[candidate->clip_count++];
    project_clip(candidate, clip, element);
    // The timeline ends at the furthest end of any clip or title.
    candidate->timeline_end = std::fmax(candidate->timeline_end, clip->at + kelvra_clip_length(clip));
    if (clip->source >= 0) {
      Source* source = &candidate->sources[clip->source];
      // A clip whose out point lies past its source's duration lengthens that source.
      source->duration = std::fmax(source->duration, clip->out);
    }
  }

  for (uint64_t element = data_json_child(document, texts); element != JSON_NONE;
       element = data_json_after(document, element, texts)) {
    Title* title = &candidate->titles[candidate->title_count++];
    project_title(document, element, title);
    // A title that never shows (no duration) does not lengthen the timeline.
    if (title->duration > 0) candidate->timeline_end = std::fmax(candidate->timeline_end, title->at + title->duration);
  }
  return true;
}

// -------------------------------------------------------------------- [open]

namespace {

// Frees what a candidate owns and the candidate itself.
void discard(Project* candidate) {
  data_json_free(&candidate->document);
  std::free(candidate->file_text);
  std::free(candidate);
}

// Why a parsed document that is no project this version reads was refused:
// a table past its size, named with the limit, or a section of the wrong shape.
void refusal(const JsonDocument* document, char* why, uint64_t size) {
  // The tables are checked in order, and the first one over its limit is the one named.
  if (why == nullptr || size == 0) return;
  const struct {
    uint64_t parent;
    const char* key;
    const char* what;
    uint64_t limit;
  } tables[] = {{0, "sources", "sources", PROJECT_MAX_ROWS},
                {0, "clips", "clips", PROJECT_MAX_ROWS},
                {0, "texts", "titles", PROJECT_MAX_ROWS},
                {data_json_field(document, 0, "audioScore"), "regions", "score regions", SCORE_MAX_REGIONS},
                {data_json_field(document, 0, "audioScore"), "notes", "score notes", SCORE_MAX_NOTES}};
  for (const auto& table : tables) {
    uint64_t count = 0;
    // Without "audioScore" the two score tables are skipped.
    const uint64_t array = table.parent == JSON_NONE ? JSON_NONE : data_json_field(document, table.parent, table.key);
    if (array != JSON_NONE && data_json_array_count(document, array, &count) && count > table.limit) {
      std::snprintf(why, size, "it holds %llu %s, and a project holds at most %llu",
                    static_cast<unsigned long long>(count), table.what, static_cast<unsigned long long>(table.limit));
      return;
    }
  }
  // This message is used when no table is over its limit, for example when a source lacks an id or
  // a section has the wrong shape.
  std::snprintf(why, size, "one of its sections is not what a Kelvra project holds");
}

// Parses the NUL-terminated text the candidate owns, checks it is a version-1
// project object, reads every section, and on success moves the candidate into
// `project`. The candidate is freed either way; `why` (may be null) tells a refusal.
bool open_candidate(Project* project, Project* candidate, char* why, uint64_t size) {
  // The candidate owns both the text and the parsed document.
  bool ok = data_json_parse(&candidate->document, candidate->file_text);
  if (!ok && why != nullptr) std::snprintf(why, size, "it is not a JSON text");
  // Token 0 is the root, and every section is looked up from it, so the root must be an object.
  if (ok && candidate->document.tokens[0].kind != JSON_OBJECT) {
    ok = false;
    if (why != nullptr) std::snprintf(why, size, "it is not a JSON object");
  }
  // A missing or non-numeric "schemaVersion" reads as 1; any other number, such as 2, is refused.
  const double version = ok ? project_number(&candidate->document, 0, "schemaVersion", 1.0) : 1.0;
  if (ok && version != 1.0) {
    ok = false;
    if (why != nullptr) std::snprintf(why, size, "it is of schema version %.9g, and this version reads version 1", version);
  }
  // Sources are read first because clips are matched against them. The && stops at the first
  // section that fails.
  if (ok && !(project_read_sources(candidate) && project_read_sequence(candidate) && project_read_score(candidate))) {
    ok = false;
    refusal(&candidate->document, why, size);
  }
  if (!ok) {
    discard(candidate);
    return false;
  }
  // embedded_media is set only when "embeddedMedia" is an array with at least one element.
  uint64_t embedded = 0;
  candidate->embedded_media =
      data_json_array_count(&candidate->document, data_json_field(&candidate->document, 0, "embeddedMedia"),
                            &embedded) &&
      embedded > 0;
  // The open project's own allocations are freed before it is overwritten.
  data_json_free(&project->document);
  std::free(project->file_text);
  // The copy moves ownership of the candidate's document and text into `project`, so only the
  // candidate's shell is freed, not via discard.
  std::memcpy(project, candidate, sizeof *project);
  std::free(candidate);
  return true;
}

// calloc leaves every count at 0 and every string empty, and later reads rely on this.
Project* new_candidate() { return static_cast<Project*>(std::calloc(1, sizeof(Project))); }

}  // namespace

bool kelvra_project_open(Project* project, const char* path) { return kelvra_project_open_why(project, path, nullptr, 0); }

bool kelvra_project_open_why(Project* project, const char* path, char* why, uint64_t why_size) {
  // `why` is emptied first, so a successful open leaves an empty message.
  if (why != nullptr && why_size > 0) why[0] = '\0';
  if (project == nullptr || path == nullptr) return false;
  uint64_t size = 0;
  const int fd = sys_open_regular(path, &size);
  if (fd < 0) {
    if (why != nullptr) std::snprintf(why, why_size, "it cannot be read as a file");
    return false;
  }
  // These messages are set without returning. With a size of 0 or over the limit no candidate is
  // made, so the later message at the failure check is skipped and these survive.
  if (why != nullptr && size == 0) std::snprintf(why, why_size, "it is empty");
  if (why != nullptr && size > PROJECT_MAX_FILE_SIZE)
    std::snprintf(why, why_size, "it is larger than 272 MiB, the most a project may be");
  Project* candidate = size >= 1 && size <= PROJECT_MAX_FILE_SIZE ? new_candidate() : nullptr;
  bool ok = candidate != nullptr;
  if (ok) {
    // The extra byte holds the terminating NUL added after the read.
    candidate->file_text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    // An embedded NUL would end the NUL-terminated text early, so such a file is refused.
    ok = candidate->file_text != nullptr && sys_read_exactly(fd, candidate->file_text, size) &&
         std::memchr(candidate->file_text, '\0', static_cast<size_t>(size)) == nullptr;
  }
  ::close(fd);
  // If calloc fails for a valid size, the call fails and `why` is left empty.
  if (!ok) {
    if (candidate != nullptr) {
      if (why != nullptr) std::snprintf(why, why_size, "it cannot be read whole, or holds a NUL byte");
      discard(candidate);
    }
    return false;
  }
  candidate->file_text[size] = '\0';
  return open_candidate(project, candidate, why, why_size);
}

bool kelvra_project_open_bytes(Project* project, const char* data, uint64_t size) {
  // The same size and NUL rules apply here as for files, but no reason is given.
  if (project == nullptr || data == nullptr || size < 1 || size > PROJECT_MAX_FILE_SIZE) return false;
  if (std::memchr(data, '\0', size) != nullptr) return false;
  Project* candidate = new_candidate();
  if (candidate == nullptr) return false;
  // The bytes are copied, so the caller keeps its buffer.
  candidate->file_text = static_cast<char*>(std::malloc(size + 1));
  if (candidate->file_text == nullptr) {
    discard(candidate);
    return false;
  }
  std::memcpy(candidate->file_text, data, size);
  candidate->file_text[size] = '\0';
  return open_candidate(project, candidate, nullptr, 0);
}

void kelvra_project_close(Project* project) {
  data_json_free(&project->document);
  std::free(project->file_text);
  // After zeroing, the project holds nothing to free and can be opened again.
  std::memset(project, 0, sizeof *project);
}
