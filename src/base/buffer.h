// SPDX-License-Identifier: GPL-3.0-or-later
// Growing a byte buffer that is kept and reused between calls.
#pragma once

#include <cstdint>
#include <cstdlib>

// Makes sure `*buffer` (malloc'ed, `*capacity` bytes) holds `bytes`, growing
// it where it is smaller; its contents are kept. False, with the buffer as
// it was, when it cannot grow.
inline bool grow_buffer(uint8_t** buffer, uint64_t* capacity, uint64_t bytes) {
  if (*capacity >= bytes) return true;
  void* grown = std::realloc(*buffer, bytes);
  if (grown == nullptr) return false;
  *buffer = static_cast<uint8_t*>(grown);
  *capacity = bytes;
  return true;
}
