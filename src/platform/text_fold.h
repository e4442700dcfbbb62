// SPDX-License-Identifier: GPL-3.0-or-later
// Text folded for searching: case and accents folded away, so that "Köln"
// is found by "koln" and "KÖLN", and "Straße" by "strasse".
#pragma once

#include <cstddef>

// Writes `text` (UTF-8) folded into `out` (`size` bytes, cut at a
// character's end): compatibility decomposition, combining marks dropped,
// case folded. Bytes that are not UTF-8 are left out. False when `out` is too small for all of it.
bool text_fold(const char* text, char* out, size_t size);
