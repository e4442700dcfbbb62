// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's side of exports: queuing batches of the open project from the
// Timeline and Render tabs, polling the queue once a frame and adding what it
// finished to the library, the library of earlier renders, and the actions on
// a finished row. The queue itself (export/) knows nothing of the editor.
//
// Index:
//   [queue]    kelvra_export_ready, kelvra_render_batch, kelvra_render_enqueue
//   [poll]     kelvra_render_poll, kelvra_render_rows, kelvra_render_remove_row
//   [library]  kelvra_render_add_source, kelvra_render_library
//   [actions]  kelvra_render_action, kelvra_render_cancel, kelvra_render_wav
#include "editor/render_tab.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "editor/app.h"
#include "editor/editor.h"
#include "export/render.h"
#include "platform/ui.h"

namespace {

// kelvra_render_enqueue shows this both when there is no queue and when the previews are not
// current, so one message covers either refusal.
constexpr char kNotReady[] = "Preview every open canvas in Timeline before exporting.";
constexpr char kQueueFull[] = "Could not queue this export batch. The queue may be full.";

// The row the publish panel shows, which stays on the list while it is open.
uint64_t kept_row(const KelvraApp* app) { return app->publish_open ? app->publish_job : KELVRA_NONE; }

}  // namespace

// ------------------------------------------------------------------- [queue]

bool kelvra_export_ready(const KelvraApp* app) {
  // Every open canvas must have been previewed since the last edit. For example, with open
  // canvases 0b101 and previewed canvases 0b001, the AND gives 0b001, which is not 0b101, so
  // exporting is refused until the third canvas is previewed too.
  const uint32_t open = kelvra_canvas_mask(&app->project);
  return render_length_ok(app->project.timeline_end) && app->previewed_serial == app->edit_serial &&
         (open & app->previewed_canvases) == open;
}

// Queues one batch of the given canvases, or the WAV mix, and returns what render_queue_batch
// reports.
bool kelvra_render_batch(KelvraApp* app, uint32_t canvases, bool wav) {
  RenderQueue* queue = app->render_queue;
  if (queue == nullptr) return false;
  // The project file's name without its folder and extension names the files of an untitled project.
  char name[KELVRA_NAME_SIZE] = "";
  const char* slash = std::strrchr(app->project_path, '/');
  std::snprintf(name, sizeof name, "%.200s", slash != nullptr ? slash + 1 : app->project_path);
  // Only the last extension is cut: "/a/song.v2.pjn" becomes "song.v2". A name whose only dot is
  // its first byte, like ".mix", stays whole. An empty project path gives an empty name.
  if (char* dot = std::strrchr(name, '.'); dot != nullptr && dot != name) *dot = '\0';
  const RenderRequest request{&app->project, app->media_folder, canvases, wav, app->project_serial, app->edit_serial,
                              name};
  // keep goes in and comes back out. It is KELVRA_NONE unless the publish panel is open, and its
  // returned value becomes publish_job so the panel still points at its own row.
  uint64_t keep = kept_row(app);
  const bool queued = render_queue_batch(queue, &request, &keep);
  if (app->publish_open) app->publish_job = keep;
  // If the list now has no more rows than the scroll offset, the view goes back to the top rather
  // than showing nothing.
  if (app->render_scroll >= queue->job_count) app->render_scroll = 0;
  return queued;
}

bool kelvra_render_enqueue(KelvraApp* app, bool wav) {
  if (app->render_queue == nullptr || !kelvra_export_ready(app)) {
    kelvra_status(app, kNotReady);
    return false;
  }
  if (!kelvra_render_batch(app, kelvra_canvas_mask(&app->project), wav)) {
    kelvra_status(app, kQueueFull);
    return false;
  }
  kelvra_change_tab(app, KELVRA_TAB_RENDER);
  kelvra_status(app, wav ? "WAV mix queued." : "Open preview canvases queued.");
  // Polling at once picks up the new rows' state without waiting for the next poll.
  kelvra_render_poll(app);
  return true;
}

// -------------------------------------------------------------------- [poll]

void kelvra_render_poll(KelvraApp* app) {
  RenderQueue* queue = app->render_queue;
  if (queue == nullptr) return;
  // Nothing changed in the queue, so there is no redraw and no library work.
  if (!render_queue_poll(queue)) return;
  app->needs_redraw = 1;
  // Every file the queue finished joins the library, once.
  for (uint64_t i = 0; i < queue->job_count; ++i) {
    RenderRow& row = queue->jobs[i].row;
    // source_index < 0 marks a file not yet in the library. A full library gives -1 again, so the
    // file is tried on every later poll until there is room.
    if (queue->jobs[i].thread == nullptr && row.state == RENDER_READY && row.source_index < 0)
      row.source_index = kelvra_render_add_source(app, row.file_name, row.is_wav, row.duration);
  }
}

uint64_t kelvra_render_rows(const KelvraApp* app, RenderRow* rows) { return render_queue_rows(app->render_queue, rows); }

// Does nothing for the publish panel's row or a missing queue. Whether a row went is judged by
// job_count falling, because render_queue_remove_row reports nothing.
void kelvra_render_remove_row(KelvraApp* app, uint64_t row) {
  RenderQueue* queue = app->render_queue;
  if (queue == nullptr || row == kept_row(app)) return;
  const uint64_t count = queue->job_count;
  render_queue_remove_row(queue, row);
  if (queue->job_count == count) return;
  // Rows after the removed one move up by one. For example, publish_job 4 with row 2 removed
  // becomes 3.
  if (app->publish_open && app->publish_job > row) --app->publish_job;
  // With 3 rows and scroll 2, removing one leaves 2 rows, so scroll becomes 1 and the last row
  // stays in view.
  if (app->render_scroll > 0 && app->render_scroll >= queue->job_count) --app->render_scroll;
  app->needs_redraw = 1;
}

// Removes every row that has no thread and a state at or past RENDER_READY, then reports how many
// went.
uint64_t kelvra_render_clear_ended(KelvraApp* app) {
  RenderQueue* queue = app->render_queue;
  if (queue == nullptr) return 0;
  uint64_t cleared = 0;
  // Walks from the last row down, so each removal only shifts rows already visited. The row-- > 0
  // form reaches 0 without the unsigned index wrapping.
  for (uint64_t row = queue->job_count; row-- > 0;) {
    const RenderJob& job = queue->jobs[row];
    if (job.thread != nullptr || job.row.state < RENDER_READY) continue;
    const uint64_t count = queue->job_count;
    kelvra_render_remove_row(app, row);
    // The publish panel's row is refused by kelvra_render_remove_row, and the count rises only
    // when job_count actually fell.
    cleared += queue->job_count < count;
  }
  char text[64];
  if (cleared == 0)
    std::snprintf(text, sizeof text, "No ended export to clear.");
  else
    std::snprintf(text, sizeof text, "Cleared %llu ended export%s.", static_cast<unsigned long long>(cleared),
                  cleared == 1 ? "" : "s");
  kelvra_status(app, text);
  return cleared;
}

// ----------------------------------------------------------------- [library]

int64_t kelvra_render_add_source(KelvraApp* app, const char* file_name, bool is_wav, double duration) {
  // The same file name is never added twice; its existing index is returned instead. The new
  // source takes index source_count before the count grows, so 3 sources give index 3 and a count
  // of 4.
  Project& project = app->project;
  for (uint64_t i = 0; i < project.source_count; ++i)
    if (std::strcmp(project.sources[i].file, file_name) == 0) return static_cast<int64_t>(i);
  if (project.source_count >= PROJECT_MAX_ROWS) return -1;
  Source& source = project.sources[project.source_count];
  source = Source{};
  std::snprintf(source.id, sizeof source.id, "%s", file_name);
  std::snprintf(source.file, sizeof source.file, "%s", file_name);
  const size_t prefix = std::strlen(RENDER_FILE_PREFIX);
  // The title drops RENDER_FILE_PREFIX when the name starts with it and keeps at most 130 bytes of
  // the rest.
  const char* shown = std::strncmp(file_name, RENDER_FILE_PREFIX, prefix) == 0 ? file_name + prefix : file_name;
  std::snprintf(source.title, sizeof source.title, "Export · %.130s", shown);
  source.duration = duration;
  source.video = !is_wav;
  source.audio = 1;
  source.loops = 1;
  source.rendered = 1;
  app->needs_redraw = 1;
  return static_cast<int64_t>(project.source_count++);
}

// Adds each export found in the media folder, skipping names kelvra_render_export_name rejects,
// paths that cannot be built or stat'ed, and folders. Duration is passed as 0 here, and files
// already in the library are left as they are.
void kelvra_render_library(KelvraApp* app) {
  DIR* folder = opendir(app->media_folder);
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    const char* name = entry->d_name;
    bool wav = false;
    if (!kelvra_render_export_name(name, &wav)) continue;
    char path[KELVRA_PATH_SIZE];
    struct stat info{};
    if (!kelvra_path(app->media_folder, name, path) || stat(path, &info) != 0 || S_ISDIR(info.st_mode)) continue;
    kelvra_render_add_source(app, name, wav, 0);
  }
  closedir(folder);
}

// ----------------------------------------------------------------- [actions]

bool kelvra_render_action(KelvraApp* app, uint64_t row, bool reveal) {
  RenderQueue* queue = app->render_queue;
  if (queue == nullptr || row >= queue->job_count) return false;
  const RenderRow& job = queue->jobs[row].row;
  char path[KELVRA_PATH_SIZE];
  struct stat info{};
  // The file is checked on disk, not trusted from the row, because it may have been deleted since
  // rendering.
  if (!kelvra_path(app->media_folder, job.file_name, path) || stat(path, &info) != 0) {
    kelvra_status(app, "The rendered file is missing.");
    return false;
  }
  if (reveal) {
    if (ui_reveal_file(path)) return true;
    kelvra_status(app, "The file manager could not reveal the exported file.");
    return false;
  }
  // Reuses the existing library entry when there is one. Afterwards it switches to Sampling,
  // selects the entry and toggles TRANSPORT_SOURCE.
  const int64_t index = kelvra_render_add_source(app, job.file_name, job.is_wav, job.duration);
  if (index < 0) {
    kelvra_status(app, "The library is full.");
    return false;
  }
  kelvra_change_tab(app, KELVRA_TAB_SAMPLING);
  kelvra_select(app, static_cast<uint64_t>(index));
  kelvra_toggle(app, TRANSPORT_SOURCE);
  return true;
}

bool kelvra_render_cancel(KelvraApp* app, uint64_t row) {
  // A status line is set only when the queue accepted the cancel.
  if (!render_queue_cancel(app->render_queue, row)) return false;
  kelvra_status(app, "Export cancelled.");
  return true;
}

bool kelvra_render_wav(const KelvraApp* app, uint64_t row, RenderRow* out) {
  return render_queue_wav(app->render_queue, row, out);
}
