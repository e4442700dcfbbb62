// SPDX-License-Identifier: GPL-3.0-or-later
// The names of exported files: made from the project's title, the canvas and
// the batch's time, and recognised again when the library looks for the
// exports in the media folder and when stale partial files are swept.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"
#include "export/render.h"
#include "project/project.h"

namespace {

constexpr uint64_t kTitleBytes = 60;

bool ends_with(const char* name, size_t length, const char* suffix) {
  const size_t tail = std::strlen(suffix);
  return length >= tail && strncasecmp(name + length - tail, suffix, tail) == 0;
}

bool digits(const char* p, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// Whether name[end - 14, end) is "-YYMMDD-HHMMSS".
bool stamp_at(const char* name, size_t end) {
  return end >= 14 && name[end - 14] == '-' && digits(name + end - 13, 6) && name[end - 7] == '-' &&
         digits(name + end - 6, 6);
}

// Whether name[0, length) ends in "-KEY-YYMMDD-HHMMSS" (with "-N" after it for
// a name taken before), KEY a canvas's key or "mix" for a WAV.
bool stamped(const char* name, size_t length, bool wav) {
  size_t end = 0;
  if (stamp_at(name, length)) {
    end = length - 14;
  } else {
    size_t k = length;
    while (k > 0 && length - k < 3 && std::isdigit(static_cast<unsigned char>(name[k - 1]))) --k;
    if (k == length || k == 0 || name[k - 1] != '-' || !stamp_at(name, k - 1)) return false;
    end = k - 1 - 14;
  }
  const auto key_ends = [&](const char* key) {
    const size_t n = std::strlen(key);
    return end > n + 1 && name[end - n - 1] == '-' && std::strncmp(name + end - n, key, n) == 0;
  };
  if (wav) return key_ends("mix");
  for (const CanvasPreset& preset : kelvra_canvases)
    if (key_ends(preset.key)) return true;
  return false;
}

// Whether name[0, length) is an export's name without its extension: the
// earlier prefix, or the stamped form.
bool export_stem(const char* name, size_t length, bool wav) {
  const size_t prefix = std::strlen(RENDER_FILE_PREFIX);
  if (length > prefix && std::strncmp(name, RENDER_FILE_PREFIX, prefix) == 0) return true;
  return stamped(name, length, wav);
}

}  // namespace

bool kelvra_render_export_name(const char* name, bool* wav) {
  const size_t length = std::strlen(name);
  if (std::strstr(name, ".partial.") != nullptr) return false;
  const bool is_wav = ends_with(name, length, ".wav");
  if (!is_wav && !ends_with(name, length, ".mp4")) return false;
  if (wav != nullptr) *wav = is_wav;
  return export_stem(name, length - 4, is_wav);
}

bool kelvra_render_partial_name(const char* name) {
  const size_t length = std::strlen(name);
  // NAME.mp4.partial.mp4 or NAME.wav.partial.wav.
  for (const bool wav : {false, true}) {
    const char* tail = wav ? ".wav.partial.wav" : ".mp4.partial.mp4";
    if (ends_with(name, length, tail) && export_stem(name, length - std::strlen(tail), wav)) return true;
  }
  return false;
}

void kelvra_render_name(const char* title, uint32_t canvas, bool wav, const char* stamp, uint32_t attempt, char* out,
                        uint64_t size) {
  // The title made safe: no path separators, control characters or bytes
  // that are not UTF-8; no leading dots or spaces; cut at a character's end.
  char safe[kTitleBytes + 1];
  uint64_t used = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(title != nullptr ? title : "");
  uint64_t left = std::strlen(reinterpret_cast<const char*>(p));
  while (left > 0) {
    const uint64_t n = utf8_char_length(p, left);
    if (n == 0) {  // a byte that is no character
      ++p;
      --left;
      continue;
    }
    if (used + n > kTitleBytes) break;
    const unsigned char c = p[0];
    const bool plain = n > 1 || (c >= 0x20 && c != 0x7F && c != '/' && c != '\\' && c != ':');
    if (used == 0 && (c == '.' || c == ' ' || c == '-')) {
      p += n;
      left -= n;
      continue;
    }
    if (plain) std::memcpy(safe + used, p, n);
    else safe[used] = '_';
    used += plain ? n : 1;
    p += n;
    left -= n;
  }
  while (used > 0 && (safe[used - 1] == ' ' || safe[used - 1] == '.')) --used;
  safe[used] = '\0';
  const char* shown = used > 0 ? safe : "Kelvra";
  const char* key = wav ? "mix" : kelvra_canvases[canvas < KELVRA_CANVAS_COUNT ? canvas : 0].key;
  if (attempt <= 1)
    std::snprintf(out, size, "%s-%s-%s.%s", shown, key, stamp, wav ? "wav" : "mp4");
  else
    std::snprintf(out, size, "%s-%s-%s-%u.%s", shown, key, stamp, attempt, wav ? "wav" : "mp4");
}
