// SPDX-License-Identifier: GPL-3.0-or-later
// Which streams a source file holds, for the switches of its clips: a file
// without pictures places its clips with "Video" off, one without sound with
// "Audio" off.
#pragma once

#include <cstdint>

enum : uint8_t {
  MEDIA_STREAMS_KNOWN = 1,     // the file was read; the bits below tell what it has
  MEDIA_STREAMS_PICTURES = 2,
  MEDIA_STREAMS_SOUND = 4,
};

// MEDIA_STREAMS_* bits of the file at `path`; 0 when it cannot be read as
// media (missing or damaged): nothing is known then.
uint8_t media_source_streams(const char* path);

// What is wrong with a source's file of the SYS_FILE_* kind `kind`, for the
// status line: "Source file missing: NAME", "... is a folder, not a media
// file", "... is a pipe or a device, not a file", "... cannot be read".
void media_file_problem(uint8_t kind, const char* file, char* out, uint64_t size);
// The same in two words, for a library card: "File missing", "A folder"...
const char* media_file_problem_short(uint8_t kind);
