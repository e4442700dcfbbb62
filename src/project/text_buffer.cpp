// SPDX-License-Identifier: GPL-3.0-or-later
#include "project/text_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "json/json.h"

namespace {

// Grows the buffer so that `extra` more bytes and the terminator fit.
bool make_room(TextBuffer* buffer, uint64_t extra) {
  // The check counts the new bytes, the terminator and one more. On failure, failed is set and
  // every later append does nothing.
  if (buffer->length > UINT64_MAX - 2 - extra) {
    buffer->failed = 1;
    return false;
  }
  uint64_t needed = buffer->length + extra + 1;
  if (buffer->capacity >= needed) return true;
  // Capacity doubles, or becomes exactly the amount needed on first growth or when doubling is too
  // small. For example, capacity 16 with length 10 and 30 extra bytes needs 41, so capacity
  // becomes 41.
  uint64_t capacity = buffer->capacity == 0 ? needed : buffer->capacity * 2;
  if (capacity < needed) capacity = needed;
  void* grown = std::realloc(buffer->data, capacity);
  if (grown == nullptr) {
    buffer->failed = 1;
    return false;
  }
  buffer->data = static_cast<char*>(grown);
  buffer->capacity = capacity;
  return true;
}

}  // namespace

void project_append(TextBuffer* buffer, const char* format, ...) {
  if (buffer->failed) return;
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  // Measures with a copy of args, since a va_list can be read only once.
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) {
    buffer->failed = 1;
  } else if (make_room(buffer, static_cast<uint64_t>(length))) {
    // Writing length + 1 bytes lets vsnprintf place the terminator in the room make_room reserved.
    std::vsnprintf(buffer->data + buffer->length, static_cast<size_t>(length) + 1, format, args);
    buffer->length += static_cast<uint64_t>(length);
  }
  va_end(args);
}

void project_append_raw(TextBuffer* buffer, const char* data, uint64_t length) {
  if (buffer->failed || !make_room(buffer, length)) return;
  std::memcpy(buffer->data + buffer->length, data, length);
  buffer->length += length;
  // Keeps data terminated after a raw copy, as project_append does.
  buffer->data[buffer->length] = '\0';
}

void project_append_quoted(TextBuffer* buffer, const char* text) {
  if (buffer->failed) return;
  // The quoted form, quotes and escapes included, is appended raw; a failed allocation marks the
  // buffer failed.
  char* quoted = data_json_quote(text);
  if (quoted == nullptr) {
    buffer->failed = 1;
    return;
  }
  project_append_raw(buffer, quoted, std::strlen(quoted));
  std::free(quoted);
}

void text_buffer_free(TextBuffer* buffer) {
  // The buffer is reset to empty afterwards, so it can be freed again or rebuilt from scratch.
  std::free(buffer->data);
  *buffer = TextBuffer{};
}
