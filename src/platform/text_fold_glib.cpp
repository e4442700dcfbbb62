// SPDX-License-Identifier: GPL-3.0-or-later
// Text folding through GLib's Unicode tables (normalisation, marks, case).
// Provides: text_fold. Cannot: fold what GLib's Unicode version lacks.
#include "platform/text_fold.h"

#include <glib.h>

#include <cstring>

bool text_fold(const char* text, char* out, size_t size) {
  if (size == 0) return false;
  out[0] = '\0';
  if (text == nullptr) return true;
  // What is not UTF-8 is left out, a byte at a time.
  const char* end = nullptr;
  GString* valid = g_string_new(nullptr);
  for (const char* at = text; *at != '\0';) {
    if (g_utf8_validate(at, -1, &end)) {
      g_string_append(valid, at);
      break;
    }
    g_string_append_len(valid, at, end - at);
    at = *end != '\0' ? end + 1 : end;
  }
  gchar* decomposed = g_utf8_normalize(valid->str, -1, G_NORMALIZE_ALL);
  g_string_free(valid, TRUE);
  if (decomposed == nullptr) return false;
  GString* bare = g_string_new(nullptr);
  for (const gchar* p = decomposed; *p != '\0'; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    if (!g_unichar_ismark(c)) g_string_append_unichar(bare, c);
  }
  g_free(decomposed);
  gchar* folded = g_utf8_casefold(bare->str, -1);
  g_string_free(bare, TRUE);
  const size_t length = std::strlen(folded);
  size_t fits = length < size ? length : size - 1;
  while (fits > 0 && fits < length && (static_cast<unsigned char>(folded[fits]) & 0xC0) == 0x80) --fits;
  std::memcpy(out, folded, fits);
  out[fits] = '\0';
  g_free(folded);
  return fits == length;
}
