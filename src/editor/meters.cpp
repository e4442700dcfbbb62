// SPDX-License-Identifier: GPL-3.0-or-later
// Resource meters.
#include "editor/meters.h"

#include <cmath>
#include <cstdio>

#include "editor/app.h"
#include "media/video.h"
#include "media/wave.h"
#include "platform/system_stats.h"

namespace {

// Adds the processor time used since the previous reading to app->busy_time and app->total_time. A
// failed reading clears have_times, so the next good reading only sets a new baseline. Example:
// the last counters were kernel 100, user 50, idle 60 and the new ones are 130, 70, 80; total =
// 200 - 150 = 50, idle_part = 20, so busy_time grows by 30 and total_time by 50.
void sample(KelvraApp* app, const MeterSource* source) {
  uint64_t idle = 0;
  uint64_t kernel = 0;
  uint64_t user = 0;
  if (!source->times(&idle, &kernel, &user)) {
    app->have_times = 0;
    return;
  }
  // The interval is counted only when a baseline exists and no counter went backwards. Otherwise
  // it is skipped, but the new counters still become the baseline below.
  if (app->have_times && idle >= app->last_idle && kernel >= app->last_kernel && user >= app->last_user) {
    const uint64_t total = (kernel + user) - (app->last_kernel + app->last_user);
    const uint64_t idle_part = idle - app->last_idle;
    // Requiring total >= idle_part keeps the unsigned subtraction from wrapping. A zero total adds
    // nothing.
    if (total >= idle_part && total != 0) {
      app->busy_time += total - idle_part;
      app->total_time += total;
    }
  }
  app->last_idle = idle;
  app->last_kernel = kernel;
  app->last_user = user;
  app->have_times = 1;
}

// Sums the sizes reported by the source, program and lookahead video workers and by each lane
// worker, plus the wave's bytes.
uint64_t buffer_bytes(KelvraApp* app) {
  uint64_t bytes = kelvra_video_size(app->source_video, nullptr, nullptr, nullptr) +
                   kelvra_video_size(app->program_video, nullptr, nullptr, nullptr) +
                   kelvra_video_size(app->lookahead_video, nullptr, nullptr, nullptr);
  for (VideoWorker* lane : app->lane_videos) bytes += kelvra_video_size(lane, nullptr, nullptr, nullptr);
  return bytes + kelvra_wave_bytes(app->wave);
}

// The CPU fraction is busy over total time, accumulated since the last refresh. The accumulators
// are then cleared so each refresh covers only its own window. With no time accumulated, the meter
// shows "CPU --" at zero.
void refresh(KelvraApp* app, const MeterSource* source) {
  Meter& cpu = app->cpu_meter;
  std::snprintf(cpu.label, sizeof cpu.label, "CPU --");
  cpu.fraction = 0;
  if (app->total_time != 0) {
    cpu.fraction = static_cast<double>(app->busy_time) / static_cast<double>(app->total_time);
    std::snprintf(cpu.label, sizeof cpu.label, "CPU %.0f%%", cpu.fraction * 100);
  }
  app->busy_time = 0;
  app->total_time = 0;

  uint64_t available = 0;
  uint64_t total = 0;
  const bool have_memory = source->memory(&available, &total);
  kelvra_meter_memory(&app->memory_meter, have_memory, available, total);
  kelvra_meter_buffer(&app->buffer_meter, buffer_bytes(app));
}

}  // namespace

// Example: 750,000,000 bytes available gives a = 0.75 and "RAM 750 MB"; 8,400,000,000 gives "RAM 8
// GB". The fraction is the available share of the total, not the used share.
void kelvra_meter_memory(Meter* meter, bool known, uint64_t available, uint64_t total) {
  std::snprintf(meter->label, sizeof meter->label, "RAM --");
  meter->fraction = 0;
  if (!known || total == 0) return;
  const double a = available / 1e9;
  if (a < 1)
    std::snprintf(meter->label, sizeof meter->label, "RAM %.0f MB", a * 1000);
  else
    std::snprintf(meter->label, sizeof meter->label, "RAM %.0f GB", a);
  meter->fraction = static_cast<double>(available) / static_cast<double>(total);
}

void kelvra_meter_buffer(Meter* meter, uint64_t bytes) {
  // Example: 430,000 bytes gives 0.43 MB, shown to a tenth as 0.4. 12,300,000 bytes gives 12.3 MB,
  // shown to a half as round(24.6) / 2 = 12.5. The fraction reaches 1 at 49 MB and goes above 1
  // past it.
  const double b = bytes / 1e6;
  const double shown = b < 1 ? std::round(b * 10) / 10 : std::round(b * 2) / 2;
  std::snprintf(meter->label, sizeof meter->label, "Buffer %.1f MB", shown);
  meter->fraction = b / 49;
}

bool kelvra_meters_poll_from(KelvraApp* app, uint64_t now, const MeterSource* source) {
  // A zero next_publish_ms marks the first poll: it samples and publishes at once, then samples
  // every 1000 ms and publishes every 2000 ms.
  if (app->next_publish_ms == 0) {
    app->next_publish_ms = now;
    app->next_sample_ms = now + 1000;
    sample(app, source);
  } else if (now >= app->next_sample_ms) {
    // The overshoot is carried into the next deadline so samples stay on a 1000 ms grid. Example:
    // the sample was due at 5000 and now is 5200, so the next is due at 6000. Lateness over 999 ms
    // drops the counters, the accumulators and the grid.
    uint64_t late = now - app->next_sample_ms;
    if (late > 999) {
      // Polling stopped for a while (a minimized window): start measuring afresh.
      app->have_times = 0;
      app->next_publish_ms = now;
      app->busy_time = 0;
      app->total_time = 0;
      late = 0;
    }
    app->next_sample_ms = now + 1000 - late;
    sample(app, source);
  }
  // Advancing the deadline in 2000 ms steps until it passes now skips missed publishes, so there
  // is one refresh rather than a burst.
  if (now < app->next_publish_ms) return false;
  while (app->next_publish_ms <= now) app->next_publish_ms += 2000;
  refresh(app, source);
  return true;
}

bool kelvra_meters_poll(KelvraApp* app, uint64_t now) {
  // The source that reads the real machine through the platform calls, built once and shared by
  // every poll.
  static const MeterSource machine = {sys_system_times, sys_memory_status};
  return kelvra_meters_poll_from(app, now, &machine);
}
