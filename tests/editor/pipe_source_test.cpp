// SPDX-License-Identifier: GPL-3.0-or-later
// A source that is a pipe, as a stalled network mount would be to a reader:
// the window opens the project and stays live, the library card and the
// status line say what the source is, an export of it fails at once with
// that reason, and the editor quits within two seconds. Reading a pipe
// waits for a writer that never comes, so none of this may open it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/run.h"
#include "app_fixture.h"
#include "editor/app.h"
#include "editor/render_tab.h"
#include "export/render.h"
#include "platform/files.h"
#include "test_util.h"

namespace {

using kelvra_test::RunningEditor;
using kelvra_test::TempDir;

TEST(PipeSource, TheWindowStaysLiveAndTheExportSaysWhatTheSourceIs) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("pipe.mp4").c_str(), 0600), 0);
  const std::string json = R"({"sources": [{"id": "p", "file": "pipe.mp4", "title": "Pipe"}],
    "clips": [{"sourceId": "p", "out": 1, "audio": false}, {"sourceId": "p", "out": 1, "at": 1}],
    "primaryCanvas": "hd", "canvasSizes": ["hd", "square"]})";
  auto editor = kelvra_test::start_on_project(dir.path(), json);
  ASSERT_NE(editor, nullptr);
  KelvraApp* app = editor->app;
  EXPECT_EQ(app->source_missing[0], SYS_FILE_NOT_REGULAR);
  editor->click(app->library_cards[0]);  // selecting it probes nothing on this thread
  editor->step(5);
  EXPECT_EQ(app->selected_source, 0);

  // The export fails at once, each canvas naming the pipe.
  app->previewed_canvases = kelvra_canvas_mask(&app->project);
  ASSERT_TRUE(kelvra_render_enqueue(app, false));
  RenderRow rows[RENDER_MAX_JOBS];
  ASSERT_TRUE(editor->step_until([&] {
    const uint64_t count = kelvra_render_rows(app, rows);
    bool ended = count == 2;
    for (uint64_t i = 0; i < count; ++i) ended &= rows[i].state >= RENDER_READY;
    return ended;
  }, 30000));
  for (uint64_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].state, RENDER_FAILED);
    EXPECT_NE(std::string(rows[i].message).find("pipe or a device, not a file: pipe.mp4"), std::string::npos)
        << rows[i].message;
  }

  // Quitting waits on nothing the pipe holds.
  const auto started = std::chrono::steady_clock::now();
  kelvra_shutdown(app);
  editor->app = nullptr;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.0);
}

}  // namespace
