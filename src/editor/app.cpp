// SPDX-License-Identifier: GPL-3.0-or-later
// The application record: allocation with its initial values, and the status line.
#include "editor/app.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"

KelvraApp* kelvra_app_create() {
  // calloc zero-fills the record, so every field not set below starts at 0; the -1 values mark no
  // selection and no snap.
  KelvraApp* app = static_cast<KelvraApp*>(std::calloc(1, sizeof(KelvraApp)));
  if (app == nullptr) return nullptr;
  app->selected_source = -1;
  app->selected_clip = -1;
  app->selected_title = -1;
  app->title_click = -1;
  kelvra_score_defaults(&app->project.score);
  app->follow_playhead = 1;
  app->snap_time = -1;
  app->needs_redraw = 1;
  app->tick_time_ms = ui_time_ms();
  return app;
}

void kelvra_app_free(KelvraApp* app) { std::free(app); }

int kelvra_status(KelvraApp* app, const char* message) {
  // The returned length is the full message's, so it can exceed the 199 bytes kept.
  int length = std::snprintf(app->status, sizeof app->status, "%s", message != nullptr ? message : "");
  app->status_ms = ui_time_ms();
  app->needs_redraw = 1;
  return length;
}

void kelvra_status_age(KelvraApp* app, uint64_t now_ms) {
  // An empty line is left alone; for example, a status set at 5000 ms is cleared on the first call
  // with now_ms of 17000 or more.
  if (app->status[0] == '\0' || now_ms - app->status_ms < KELVRA_STATUS_MS) return;
  app->status[0] = '\0';
  app->needs_redraw = 1;
}
