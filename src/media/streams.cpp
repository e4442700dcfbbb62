// SPDX-License-Identifier: GPL-3.0-or-later
// Probing a file for its picture and sound streams.
#include "media/streams.h"

#include <cstdio>

#include "platform/files.h"
#include "platform/media.h"

namespace {

// 1 when the file has a stream of `kind`, 0 when it has none, -1 when it cannot be read.
int has_stream(const char* path, MediaKind kind) {
  MediaReader* reader = nullptr;
  const int32_t status = media_reader_open(&reader, path, kind, 1);
  media_reader_close(reader);
  if (status == MEDIA_OK) return 1;
  return status == MEDIA_E_NO_STREAM ? 0 : -1;
}

}  // namespace

void media_file_problem(uint8_t kind, const char* file, char* out, uint64_t size) {
  switch (kind) {
    case SYS_FILE_FOLDER: std::snprintf(out, size, "This source is a folder, not a media file: %.80s", file); return;
    case SYS_FILE_NOT_REGULAR:
      std::snprintf(out, size, "This source is a pipe or a device, not a file: %.80s", file);
      return;
    case SYS_FILE_CLOSED: std::snprintf(out, size, "Source file cannot be read (no permission): %.80s", file); return;
    default: std::snprintf(out, size, "Source file missing: %.99s", file); return;
  }
}

const char* media_file_problem_short(uint8_t kind) {
  switch (kind) {
    case SYS_FILE_FOLDER: return "A folder";
    case SYS_FILE_NOT_REGULAR: return "Not a file";
    case SYS_FILE_CLOSED: return "Cannot be read";
    default: return "File missing";
  }
}

uint8_t media_source_streams(const char* path) {
  const int pictures = has_stream(path, MEDIA_VIDEO);
  const int sound = has_stream(path, MEDIA_AUDIO);
  if (pictures < 0 && sound < 0) return 0;
  // A file whose one kind of stream fails to open but whose other opens is
  // damaged in that stream: it keeps its switch, and the export tells.
  uint8_t streams = MEDIA_STREAMS_KNOWN;
  if (pictures != 0) streams |= MEDIA_STREAMS_PICTURES;
  if (sound != 0) streams |= MEDIA_STREAMS_SOUND;
  return streams;
}
