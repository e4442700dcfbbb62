// SPDX-License-Identifier: GPL-3.0-or-later
// The length of one well-formed UTF-8 character: no NUL, no overlong form, no
// surrogate, nothing past U+10FFFF.
#pragma once

#include <cstdint>

// The bytes of the character at `p` when they are well formed and all within
// the `left` bytes that remain, else 0.
inline uint64_t utf8_char_length(const unsigned char* p, uint64_t left) {
  if (left == 0 || p[0] == 0) return 0;
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  uint64_t extra = 0;
  unsigned char low = 0x80;  // bounds of the byte after the lead
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left <= extra) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (uint64_t k = 2; k <= extra; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return extra + 1;
}

// Writes code point `c` as UTF-8 into `out` (4 bytes room); the bytes
// written, 0 for a surrogate or a value past U+10FFFF.
inline uint64_t utf8_encode(uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c >= 0xD800 && c <= 0xDFFF) return 0;
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  if (c > 0x10FFFF) return 0;
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The code point of the well-formed character of `length` bytes at `p`.
inline uint32_t utf8_decode(const unsigned char* p, uint64_t length) {
  if (length == 1) return p[0];
  uint32_t c = p[0] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
  for (uint64_t k = 1; k < length; ++k) c = (c << 6) | (p[k] & 0x3F);
  return c;
}

// The longest prefix of the `length` bytes of well-formed UTF-8 at `text`
// that takes at most `limit` bytes: a cut at a character's end.
inline uint64_t utf8_fit(const char* text, uint64_t length, uint64_t limit) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  uint64_t at = 0;
  while (at < length) {
    const uint64_t n = utf8_char_length(p + at, length - at);
    if (n == 0 || at + n > limit) break;
    at += n;
  }
  return at;
}
