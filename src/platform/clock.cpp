// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

// Seconds times 1,000 plus nanoseconds divided by 1,000,000, with the remainder dropped: 5 s and
// 999,999,999 ns give 5,999.
uint64_t ui_time_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

uint64_t ui_time_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

void ui_sleep_ms(uint32_t milliseconds) {
  timespec wait{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal interrupts nanosleep and writes the time still left back into wait, so the loop
  // sleeps only that remainder.
  while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}
