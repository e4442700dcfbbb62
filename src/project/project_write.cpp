// SPDX-License-Identifier: GPL-3.0-or-later
// Project file writing: a fixed text layout for everything the program owns,
// every other member of the file it was read from carried over byte for byte,
// and atomic replacement of the file on disk.
//
// Index:
//   [kept]     project_keep_fields and the skipped key sets
//   [items]    clips, transforms, cuts
//   [library]  rendered sources, canvas list
//   [file]     project_build_text, kelvra_project_save
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "project/project.h"
#include "project/score_file.h"
#include "project/text_buffer.h"

namespace {

// Top-level members the writer rebuilds or copies on its own. Key-value pairs with these names are
// skipped when the file's members are carried over, so none of them is written twice. "texts" is
// added as one more entry in project_rebuild_text, because it is copied as it stands or rebuilt
// depending on the titles.
const char* const kTopLevelSkips[] = {"clips", "cuts",    "layout", "audioScore", "embeddedMedia", "canvasSizes",
                                      "sources", "snap", "loudness"};
// The last entry, "transforms", is skipped only for a clip whose placement was edited.
const char* const kClipSkips[] = {"id", "name", "at", "in", "out", "lane", "gain", "video",
                                  "audio", "mode", "loops", "fadeIn", "fadeOut", "aspect", "transforms"};
// Members of a source's cut entry that come from the Source; any other member of the entry is
// carried over unchanged.
const char* const kCutSkips[] = {"in", "out", "video", "audio", "mode", "loops"};
// Members of the primary canvas's entry replaced when the placement was edited; "aspect" is taken
// from the clip's canvas_aspect instead.
const char* const kPlacementSkips[] = {"x", "y", "scale", "aspect"};
// Title members written from the Title; "style" is rebuilt member by member in
// project_write_texts.
const char* const kTitleSkips[] = {"text", "at", "duration", "x", "y", "style"};

// Length of a skip array at compile time, so each skip count follows its array when entries are
// added.
template <size_t N>
constexpr size_t count_of(const char* const (&)[N]) {
  return N;
}

// Any non-zero value counts as set: flag(2) gives "true" and mode(3) gives "loop".
const char* flag(uint8_t value) { return value ? "true" : "false"; }
const char* mode(uint8_t loop) { return loop ? "loop" : "cut"; }

// Appends the raw text of the value at `index` of the kept document.
void append_raw_value(TextBuffer* buffer, const JsonDocument* document, uint64_t index) {
  // Tokens hold byte offsets into document->text, so the value is copied exactly as it was
  // spelled, inner whitespace and number formats included.
  const JsonToken& token = document->tokens[index];
  project_append_raw(buffer, document->text + token.start, token.end - token.start);
}

}  // namespace

// -------------------------------------------------------------------- [kept]

void project_keep_fields(TextBuffer* buffer, const JsonDocument* document, uint64_t object,
                         const char* const* skip_keys, size_t skip_count, uint8_t* written) {
  // A value that is not an object, such as a missing member, adds nothing and leaves *written as
  // it was.
  if (data_json_kind(document, object) != JSON_OBJECT) return;
  const JsonToken* tokens = document->tokens;
  // Steps over keys only: key + 1 is the key's value, and that value's next is the token after its
  // whole subtree, which is the following key, until the object's own next is reached.
  for (uint64_t key = object + 1; key < tokens[object].next; key = tokens[key + 1].next) {
    char* name = data_json_string(document, key);
    bool skip = false;
    // A key that cannot be read as a string is never skipped.
    for (size_t i = 0; name != nullptr && i < skip_count && !skip; ++i) skip = std::strcmp(name, skip_keys[i]) == 0;
    std::free(name);
    if (skip) continue;
    // The span runs from the key's opening quote to the end of its value, so the whole pair is
    // copied in its original spelling.
    const uint64_t start = tokens[key].start;
    const uint64_t end = tokens[key + 1].end;
    // The caller passes its own *written flag in and later appends use the same flag. This puts ",
    // " before every pair of the object except the first, whether that pair was kept or written.
    project_append(buffer, "%s%.*s", *written ? ", " : "", static_cast<int>(end - start), document->text + start);
    *written = 1;
  }
}

// ------------------------------------------------------------------- [items]

namespace {

// The aspect canvas `c`'s entry of the clip's "transforms" holds in the file,
// as Clip::canvas_aspect counts it.
uint8_t aspect_as_read(const JsonDocument* document, uint64_t transforms, uint32_t c) {
  char name[8] = "";
  project_string(document, data_json_field(document, transforms, kelvra_canvases[c].key), "aspect", name, sizeof name);
  const uint8_t aspect = kelvra_aspect_named(name);
  // Adds one so that 0 means no recognised aspect. An aspect with index 2 reads as 3, which is how
  // canvas_aspect counts it.
  return aspect < KELVRA_ASPECT_COUNT ? static_cast<uint8_t>(aspect + 1) : 0;
}

// The members of a "transforms" entry other than "aspect".
uint64_t members_besides_aspect(const JsonDocument* document, uint64_t entry) {
  // A missing entry, or one that is not an object, counts as holding nothing.
  if (data_json_kind(document, entry) != JSON_OBJECT) return 0;
  uint64_t count = 0;
  const JsonToken* tokens = document->tokens;
  for (uint64_t key = entry + 1; key < tokens[entry].next; key = tokens[key + 1].next) {
    char* name = data_json_string(document, key);
    // Keys that cannot be read are not counted.
    count += name != nullptr && std::strcmp(name, "aspect") != 0;
    std::free(name);
  }
  return count;
}

// Whether canvas `c`'s entry of the clip's "transforms" is written anew: the
// primary's placement was edited, or the canvas's aspect is not the file's.
bool entry_changed(const Project* project, const Clip* clip, uint64_t transforms, uint32_t c, uint32_t primary) {
  // Only the primary canvas carries the edited placement. Every canvas's aspect is compared with
  // the file's, so an entry whose aspect still matches stays verbatim.
  return (c == primary && clip->transform.edited) ||
         clip->canvas_aspect[c] != aspect_as_read(&project->document, transforms, c);
}

}  // namespace

// project_write_clips uses this to choose between copying the clip's "transforms" member as read
// and rebuilding it.
bool project_transforms_changed(const Project* project, const Clip* clip) {
  const uint64_t transforms = data_json_field(&project->document, clip->json_index, "transforms");
  const uint32_t primary = kelvra_canvas_index(kelvra_canvas_id(project));
  for (uint32_t c = 0; c < KELVRA_CANVAS_COUNT; ++c)
    if (entry_changed(project, clip, transforms, c, primary)) return true;
  return false;
}

void project_write_transform(TextBuffer* buffer, const Project* project, const Clip* clip, uint8_t* written) {
  const JsonDocument* document = &project->document;
  const uint32_t primary = kelvra_canvas_index(kelvra_canvas_id(project));
  const uint64_t transforms = data_json_field(document, clip->json_index, "transforms");
  // The entries that stay as the file has them come first, as they were;
  // then the ones written anew, the primary canvas's first.
  const char* rewritten[KELVRA_CANVAS_COUNT];
  size_t rewritten_count = 0;
  uint32_t order[KELVRA_CANVAS_COUNT];
  // The primary goes first only when its index is a real canvas. order[k] and rewritten[k] name
  // the same canvas, so rewritten can serve as the skip list.
  if (primary < KELVRA_CANVAS_COUNT && entry_changed(project, clip, transforms, primary, primary)) {
    order[rewritten_count] = primary;
    rewritten[rewritten_count++] = kelvra_canvases[primary].key;
  }
  // The other changed canvases follow in index order. With primary 2 and changes on canvases 0, 2
  // and 3, the order is 2, 0, 3.
  for (uint32_t c = 0; c < KELVRA_CANVAS_COUNT; ++c) {
    if (c == primary || !entry_changed(project, clip, transforms, c, primary)) continue;
    order[rewritten_count] = c;
    rewritten[rewritten_count++] = kelvra_canvases[c].key;
  }
  project_append(buffer, "%s\"transforms\": {", *written ? ", " : "");
  uint8_t kept = 0;
  // The rewritten keys are the skip list, so unchanged entries come out verbatim here and only the
  // changed ones are built below.
  project_keep_fields(buffer, document, transforms, rewritten, rewritten_count, &kept);
  for (size_t k = 0; k < rewritten_count; ++k) {
    const uint32_t c = order[k];
    const uint64_t entry = data_json_field(document, transforms, kelvra_canvases[c].key);
    const bool placement = c == primary && clip->transform.edited;
    // A canvas that takes the clip's aspect again and held nothing but its own has no entry.
    if (!placement && clip->canvas_aspect[c] == 0 && members_besides_aspect(document, entry) == 0) continue;
    // kept now serves as the separator flag for both the carried-over entries and the rebuilt
    // ones.
    project_append(buffer, "%s", kept ? ", " : "");
    kept = 1;
    project_append_quoted(buffer, kelvra_canvases[c].key);
    project_append(buffer, ": {");
    uint8_t inner = 0;
    // The placement's members are the primary's when edited; the aspect is always this clip's.
    if (placement) {
      // With an edited placement, members other than x, y, scale and aspect stay as the file had
      // them.
      project_keep_fields(buffer, document, entry, kPlacementSkips, count_of(kPlacementSkips), &inner);
    } else {
      const char* aspect_only[] = {"aspect"};
      // Otherwise only "aspect" is replaced, and any placement members the file held stay.
      project_keep_fields(buffer, document, entry, aspect_only, 1, &inner);
    }
    if (placement) {
      project_append(buffer, "%s\"x\": %.9g, \"y\": %.9g, \"scale\": %.9g", inner ? ", " : "",
                     text_finite(clip->transform.x), text_finite(clip->transform.y), text_finite(clip->transform.scale));
      inner = 1;
    }
    // canvas_aspect is one above the name index: a value of 3 writes kelvra_aspect_names[2], and 0
    // writes no aspect member.
    if (clip->canvas_aspect[c] > 0 && clip->canvas_aspect[c] <= KELVRA_ASPECT_COUNT)
      project_append(buffer, "%s\"aspect\": \"%s\"", inner ? ", " : "", kelvra_aspect_names[clip->canvas_aspect[c] - 1]);
    project_append(buffer, "}");
  }
  project_append(buffer, "}");
  *written = 1;
}

void project_write_clips(TextBuffer* buffer, const Project* project) {
  project_append(buffer, "[");
  for (uint64_t i = 0; i < project->clip_count; ++i) {
    const Clip* clip = &project->clips[i];
    // Each clip starts on its own line, with a comma after the previous clip.
    project_append(buffer, "%s\n    {", i > 0 ? "," : "");
    uint8_t written = 0;
    const bool transforms = project_transforms_changed(project, clip);
    // When no entry changed, the count leaves off the last skip, "transforms", so the file's
    // member is copied as it was. Otherwise that member is skipped and rebuilt.
    const size_t skips = count_of(kClipSkips) - (transforms ? 0 : 1);
    // The clip's members that the program does not own come first, in the order the file had them.
    project_keep_fields(buffer, &project->document, clip->json_index, kClipSkips, skips, &written);
    if (transforms) project_write_transform(buffer, project, clip, &written);
    project_append(buffer, "%s\"id\": ", written ? ", " : "");
    project_append_quoted(buffer, clip->id);
    project_append(buffer, ", \"name\": ");
    project_append_quoted(buffer, clip->name);
    // Only a clip that was not read from the file gets sourceId, file and music here; a read clip
    // keeps its own through keep_fields. The source index must name a loaded source.
    if (clip->json_index == KELVRA_NONE && static_cast<uint64_t>(clip->source) < project->source_count) {
      const Source* source = &project->sources[clip->source];
      project_append(buffer, ", \"sourceId\": ");
      project_append_quoted(buffer, source->id);
      project_append(buffer, ", \"file\": ");
      project_append_quoted(buffer, source->file);
    }
    if (clip->json_index == KELVRA_NONE && clip->music) project_append(buffer, ", \"music\": true");
    // These members are written from the Clip on every save; the file's copies were skipped above.
    project_append(buffer,
                   ", \"at\": %.9g, \"in\": %.9g, \"out\": %.9g, \"lane\": %u, \"gain\": %.9g, \"video\": %s, "
                   "\"audio\": %s, \"mode\": \"%s\", \"loops\": %u, \"fadeIn\": %.9g, \"fadeOut\": %.9g",
                   text_finite(clip->at), text_finite(clip->in), text_finite(clip->out), clip->lane, text_finite(clip->gain),
                   flag(clip->video), flag(clip->audio), mode(clip->loop), clip->loops, text_finite(clip->fade_in),
                   text_finite(clip->fade_out));
    // A clip that does not fill its canvases says how it takes them (a file
    // that named its aspect keeps the member).
    if (clip->aspect < KELVRA_ASPECT_COUNT &&
        (clip->aspect != KELVRA_ASPECT_FILL || data_json_field(&project->document, clip->json_index, "aspect") != JSON_NONE))
      project_append(buffer, ", \"aspect\": \"%s\"", kelvra_aspect_names[clip->aspect]);
    project_append(buffer, "}");
  }
  // A non-empty list closes on its own line; an empty one is written as [].
  project_append(buffer, "%s]", project->clip_count > 0 ? "\n  " : "");
}

void project_write_cuts(TextBuffer* buffer, const Project* project) {
  const JsonDocument* document = &project->document;
  // Token 0 is the document root.
  const uint64_t cuts = data_json_field(document, 0, "cuts");
  const char* ids[PROJECT_MAX_ROWS];
  for (uint64_t i = 0; i < project->source_count; ++i) ids[i] = project->sources[i].id;
  project_append(buffer, "{");
  uint8_t written = 0;
  // File entries whose key is a loaded source id are rebuilt below. Entries for any other id stay
  // verbatim and come first.
  project_keep_fields(buffer, document, cuts, ids, project->source_count, &written);
  for (uint64_t i = 0; i < project->source_count; ++i) {
    const Source* source = &project->sources[i];
    project_append(buffer, "%s\n    ", written ? "," : "");
    project_append_quoted(buffer, source->id);
    project_append(buffer, ": {");
    uint8_t inner = 0;
    // Inside a source's entry, members other than the cut ones stay. A source without an entry
    // gets one built from its fields alone.
    project_keep_fields(buffer, document, data_json_field(document, cuts, source->id), kCutSkips,
                        count_of(kCutSkips), &inner);
    project_append(buffer, "%s\"in\": %.9g, \"out\": %.9g, \"video\": %s, \"audio\": %s, \"mode\": \"%s\", \"loops\": %u}",
                   inner ? ", " : "", text_finite(source->in), text_finite(source->out), flag(source->video),
                   flag(source->audio), mode(source->loop), source->loops);
    written = 1;
  }
  // Written as {} when nothing was kept and there are no sources.
  project_append(buffer, "%s}", written ? "\n  " : "");
}

// ------------------------------------------------------------------ [titles]

namespace {

// Only the fields a reader fills are compared, with doubles compared exactly, so any edit to them
// counts as a change.
bool same_title(const Title& a, const Title& b) {
  return std::strcmp(a.text, b.text) == 0 && std::strcmp(a.background, b.background) == 0 &&
         std::strcmp(a.color, b.color) == 0 && a.at == b.at && a.duration == b.duration && a.x == b.x && a.y == b.y;
}

}  // namespace

// True when the titles are exactly the file's elements, in the same order and unchanged, so the
// "texts" member can be copied as read.
bool project_texts_as_read(const Project* project) {
  const JsonDocument* document = &project->document;
  const uint64_t texts = data_json_field(document, 0, "texts");
  // With no member in the file, the titles are unchanged only when there are none.
  if (texts == JSON_NONE) return project->title_count == 0;
  uint64_t i = 0;
  for (uint64_t element = data_json_child(document, texts); element != JSON_NONE;
       element = data_json_after(document, element, texts), ++i) {
    // An added, removed or reordered title breaks the match between json_index and the element.
    if (i >= project->title_count || project->titles[i].json_index != element) return false;
    Title read;
    project_title(document, element, &read);
    if (!same_title(read, project->titles[i])) return false;
  }
  // Titles left over after the file's elements run out were added in this session.
  return i == project->title_count;
}

void project_write_texts(TextBuffer* buffer, const Project* project) {
  const JsonDocument* document = &project->document;
  project_append(buffer, "[");
  for (uint64_t i = 0; i < project->title_count; ++i) {
    const Title* title = &project->titles[i];
    // Token 0 is the whole document: a zero-filled title names no object of it.
    const uint64_t object = title->json_index != 0 ? title->json_index : KELVRA_NONE;
    project_append(buffer, "%s\n    {", i > 0 ? "," : "");
    uint8_t written = 0;
    project_keep_fields(buffer, document, object, kTitleSkips, count_of(kTitleSkips), &written);
    project_append(buffer, "%s\"text\": ", written ? ", " : "");
    project_append_quoted(buffer, title->text);
    project_append(buffer, ", \"at\": %.9g, \"duration\": %.9g, \"x\": %.9g, \"y\": %.9g, \"style\": {",
                   text_finite(title->at), text_finite(title->duration), text_finite(title->x), text_finite(title->y));
    // The style's other members stay, and so does a colour member that reads
    // as the title's colour (one the reader could not take reads as none);
    // a colour the user changed or took away ("No box") is the title's.
    const uint64_t style = data_json_field(document, object, "style");
    const char* style_skips[2];
    size_t style_skip_count = 0;
    // Sized like the title's own field, so the text read back is compared at the same length as
    // the title's.
    char as_read[sizeof title->background];
    project_string(document, style, "background", as_read, sizeof as_read);
    // Three cases. The title has a background: the file's member is skipped and the title's is
    // written. The title has none and none was read: the file's member, if any, stays. The title
    // has none but one was read: the member is skipped and not written, so it disappears.
    if (title->background[0] != '\0' || std::strcmp(as_read, title->background) != 0)
      style_skips[style_skip_count++] = "background";
    project_string(document, style, "color", as_read, sizeof as_read);
    if (title->color[0] != '\0' || std::strcmp(as_read, title->color) != 0) style_skips[style_skip_count++] = "color";
    uint8_t inner = 0;
    project_keep_fields(buffer, document, style, style_skips, style_skip_count, &inner);
    if (title->background[0] != '\0') {
      project_append(buffer, "%s\"background\": ", inner ? ", " : "");
      project_append_quoted(buffer, title->background);
      inner = 1;
    }
    if (title->color[0] != '\0') {
      project_append(buffer, "%s\"color\": ", inner ? ", " : "");
      project_append_quoted(buffer, title->color);
    }
    project_append(buffer, "}}");
  }
  project_append(buffer, "%s]", project->title_count > 0 ? "\n  " : "");
}

// ----------------------------------------------------------------- [library]

void project_write_library(TextBuffer* buffer, const Project* project) {
  const JsonDocument* document = &project->document;
  const uint64_t sources = data_json_field(document, 0, "sources");
  uint64_t kept = 0;
  // kept is how many sources the file's array holds; a missing member or one that is not an array
  // counts as none.
  if (!data_json_array_count(document, sources, &kept)) kept = 0;

  // Sources past the file's own that joined the library in this session:
  // rendered files and imported ones.
  bool added = false;
  // Sources at or past kept joined in this session; only rendered or imported ones go into the
  // library.
  for (uint64_t i = kept; i < project->source_count && !added; ++i)
    added = project->sources[i].rendered || project->sources[i].imported;
  // With no such source, the file's member is copied unchanged, or stays absent when the file had
  // none.
  if (!added) {
    if (sources != JSON_NONE) {
      project_append(buffer, ",\n  \"sources\": ");
      append_raw_value(buffer, document, sources);
    }
    return;
  }
  project_append(buffer, ",\n  \"sources\": [");
  bool any = false;
  if (kept > 0) {
    const JsonToken& array = document->tokens[sources];
    // Copies the array's contents without the brackets, so that new objects can follow inside the
    // same array.
    project_append_raw(buffer, document->text + array.start + 1, array.end - array.start - 2);
    any = true;
  }
  // A new source is written with id, file, title and duration; a rendered one also carries
  // "rendered": true.
  for (uint64_t i = kept; i < project->source_count; ++i) {
    const Source* source = &project->sources[i];
    if (!source->rendered && !source->imported) continue;
    project_append(buffer, "%s{\"id\":", any ? ", " : "");
    project_append_quoted(buffer, source->id);
    project_append(buffer, ",\"file\":");
    project_append_quoted(buffer, source->file);
    project_append(buffer, ",\"title\":");
    project_append_quoted(buffer, source->title);
    project_append(buffer, ",\"duration\":%.9g%s}", text_finite(source->duration),
                   source->rendered ? ",\"rendered\":true" : "");
    any = true;
  }
  project_append(buffer, "]");
}

void project_write_canvas_list(TextBuffer* buffer, const Project* project) {
  const uint32_t mask = kelvra_canvas_mask(project);
  const uint32_t primary = kelvra_canvas_index(kelvra_canvas_id(project));
  project_append(buffer, ",\n  \"canvasSizes\": [");
  bool any = false;
  // Bit i of mask marks canvas i. The primary is listed first, then the other canvases in index
  // order. With mask 0b1011 and primary 3, the list is 3, 0, 1.
  if (mask & (1u << primary)) {
    project_append(buffer, "\"%s\"", kelvra_canvases[primary].key);
    any = true;
  }
  for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i) {
    if (i == primary || !(mask & (1u << i))) continue;
    project_append(buffer, "%s\"%s\"", any ? ", " : "", kelvra_canvases[i].key);
    any = true;
  }
  project_append(buffer, "]");
}

// -------------------------------------------------------------------- [file]

bool project_build_text(const Project* project, uint32_t layout, TextBuffer* out) {
  *out = TextBuffer{};
  // Starts from an empty buffer; project_rebuild_text then keeps reusing whatever storage the
  // buffer holds.
  return project_rebuild_text(project, layout, out);
}

bool project_rebuild_text(const Project* project, uint32_t layout, TextBuffer* out) {
  // Length and the failed flag are reset, but data and capacity are kept, so a rebuild into the
  // same buffer reuses its storage. The terminator keeps data a valid empty string.
  out->length = 0;
  out->failed = 0;
  if (out->data != nullptr) out->data[0] = '\0';
  const JsonDocument* document = &project->document;
  project_append(out, "{\n  ");
  uint8_t written = 0;
  // Only a project with no file text gets schemaVersion; one read from a file keeps its own member
  // through keep_fields.
  if (project->file_text == nullptr) {
    project_append(out, "\"schemaVersion\": 1");
    written = 1;
  }
  // Titles as the file had them keep their text; edited ones are written out.
  const bool texts_kept = project_texts_as_read(project);
  const char* top_skips[count_of(kTopLevelSkips) + 1];
  for (size_t i = 0; i < count_of(kTopLevelSkips); ++i) top_skips[i] = kTopLevelSkips[i];
  // "texts" sits last, so leaving it out of the count below lets titles that match the file be
  // copied with the other kept members.
  top_skips[count_of(kTopLevelSkips)] = "texts";
  project_keep_fields(out, document, 0, top_skips, count_of(kTopLevelSkips) + (texts_kept ? 0 : 1), &written);
  // 1 writes "source", 2 writes "edit", and any other value writes "split".
  const char* layout_word = layout == 1 ? "source" : layout == 2 ? "edit" : "split";
  // Carried-over members come first; the owned members follow in a fixed order.
  project_append(out, "%s\n  \"layout\": \"%s\",\n  \"clips\": ", written ? "," : "", layout_word);
  project_write_clips(out, project);
  if (!texts_kept) {
    project_append(out, ",\n  \"texts\": ");
    project_write_texts(out, project);
  }
  project_append(out, ",\n  \"cuts\": ");
  project_write_cuts(out, project);
  project_append(out, ",\n  \"audioScore\": ");
  project_write_score(out, &project->score);
  // The library and the canvas list write their own leading commas.
  project_write_library(out, project);
  project_write_canvas_list(out, project);
  // snap is written only when it is off.
  if (project->snap_off) project_append(out, ",\n  \"snap\": false");
  // A loudness target of 0 or -14 writes no member.
  if (project->loudness_off)
    project_append(out, ",\n  \"loudness\": \"off\"");
  else if (project->loudness_target != 0.0 && project->loudness_target != -14.0)
    project_append(out, ",\n  \"loudness\": %g", project->loudness_target);
  // embeddedMedia is copied raw, as the last member.
  const uint64_t embedded = data_json_field(document, 0, "embeddedMedia");
  if (embedded != JSON_NONE) {
    project_append(out, ",\n  \"embeddedMedia\": ");
    append_raw_value(out, document, embedded);
  }
  project_append(out, "\n}\n");
  // Any failed append leaves failed set. The buffer is then freed and false returned, so the
  // caller gets no partial text.
  if (out->failed) {
    text_buffer_free(out);
    return false;
  }
  return true;
}

namespace {

// Whether the reader would take `text` back: its size, syntax, nesting and
// token count within the reader's limits. The text is parsed exactly as
// opening parses it.
bool readable(const TextBuffer& text) {
  // Empty text, or text over the size limit, fails before any parsing.
  if (text.length < 1 || text.length > PROJECT_MAX_FILE_SIZE) return false;
  JsonDocument document{};
  const bool parsed = data_json_parse(&document, text.data);
  // Only the parse result is needed, so the parsed document is freed at once.
  data_json_free(&document);
  return parsed;
}

}  // namespace

uint32_t kelvra_project_save(const Project* project, const char* path, uint32_t layout) {
  TextBuffer text;
  // A failed build has already freed its buffer, so the early return has nothing left to release.
  if (!project_build_text(project, layout, &text)) return PROJECT_SAVE_FAILED;
  const uint32_t result = kelvra_project_write_text(&text, path);
  text_buffer_free(&text);
  return result;
}

uint32_t kelvra_project_write_text(const TextBuffer* text, const char* path) {
  // Text the reader would refuse reports PROJECT_SAVE_TOO_LARGE, and the file on disk is left
  // untouched.
  if (!readable(*text)) return PROJECT_SAVE_TOO_LARGE;
  // A write that finished but was not flushed still counts as saved, with its own result code.
  switch (sys_file_write_atomic(path, text->data, text->length)) {
    case SYS_WRITE_DONE: return PROJECT_SAVED;
    case SYS_WRITE_NOT_FLUSHED: return PROJECT_SAVED_NOT_FLUSHED;
    case SYS_WRITE_READ_ONLY: return PROJECT_SAVE_READ_ONLY;
    default: return PROJECT_SAVE_FAILED;
  }
}
