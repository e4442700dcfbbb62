// SPDX-License-Identifier: GPL-3.0-or-later
// How a picture takes a canvas of another shape: filling it (cut to its
// shape, what a project without "aspect" shows), fitting whole inside it
// (the canvas's ground around it), or fitting over a blurred copy of itself;
// for the clip, or for one canvas on its own. A 4:3 source of one colour on
// the 16:9 HD canvas and the square canvas, exported and read back, and the
// project written and read again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "editor/app.h"
#include "editor/render_tab.h"
#include "export/render.h"
#include "media/video.h"
#include "platform/clock.h"
#include "project/project.h"
#include "project/text_buffer.h"
#include "test_util.h"

namespace {

using kelvra_test::TempDir;

std::string fixture(const char* name) { return std::string(KELVRA_FIXTURES) + "/" + name; }

uint32_t pixel(const VideoDecoder& d, uint32_t x, uint32_t y) {
  const uint8_t* p = d.pixels + (static_cast<size_t>(y) * d.width + x) * 4;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

bool near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((got >> shift) & 255) - static_cast<int>((want >> shift) & 255)) > tolerance)
      return false;
  return true;
}

class Aspect : public ::testing::Test {
 protected:
  void SetUp() override {
    app = kelvra_app_create();
    app->render_queue = kelvra_render_create();
    std::snprintf(app->media_folder, sizeof app->media_folder, "%s", dir.path().c_str());
    ASSERT_EQ(::symlink(fixture("coded.mp4").c_str(), dir.file("coded.mp4").c_str()), 0);
  }
  void TearDown() override {
    kelvra_render_destroy(app->render_queue);
    kelvra_project_close(&app->project);
    kelvra_app_free(app);
  }

  // Exports the project's two canvases; their files' pictures at 0.1 s, HD then square.
  void export_both(const std::string& json, VideoDecoder* hd, VideoDecoder* square) {
    kelvra_project_close(&app->project);
    app->project = Project{};
    ASSERT_TRUE(kelvra_project_open_bytes(&app->project, json.data(), json.size()));
    const uint64_t first = app->render_queue->job_count;
    ASSERT_TRUE(kelvra_render_batch(app, kelvra_canvas_mask(&app->project), false));
    RenderRow rows[RENDER_MAX_JOBS];
    for (int i = 0; i < 3000; ++i) {
      kelvra_render_poll(app);
      kelvra_render_rows(app, rows);
      bool ended = true;
      for (uint64_t k = first; k < first + 2; ++k)
        ended &= rows[k].state >= RENDER_READY && app->render_queue->jobs[k].thread == nullptr;
      if (ended) break;
      ui_sleep_ms(10);
    }
    for (uint64_t k = first; k < first + 2; ++k) {
      ASSERT_EQ(rows[k].state, RENDER_READY) << rows[k].message;
      VideoDecoder* d = rows[k].canvas == kelvra_canvas_index("hd") ? hd : square;
      ASSERT_TRUE(video_decode_open(d, dir.file(rows[k].file_name).c_str(), 1));
      ASSERT_TRUE(video_decode_frame(d, 0.1));
    }
  }

  TempDir dir;
  KelvraApp* app = nullptr;
};

std::string project(const std::string& clip_aspect, const std::string& square_aspect) {
  std::string clip = R"({"sourceId": "c", "out": 1)";
  if (!clip_aspect.empty()) clip += R"(, "aspect": ")" + clip_aspect + "\"";
  if (!square_aspect.empty()) clip += R"(, "transforms": {"square": {"aspect": ")" + square_aspect + "\"}}";
  return R"({"sources": [{"id": "c", "file": "coded.mp4"}], "clips": [)" + clip +
         R"(}], "primaryCanvas": "hd", "canvasSizes": ["hd", "square"], "loudness": "off"})";
}

// Frame 3 of the source: red 24, green 0, blue 128. The ground of a canvas,
// and the blurred copy (the picture darkened by a quarter).
constexpr uint32_t kPicture = 0x180080;
constexpr uint32_t kGround = 0x090B0A;
constexpr uint32_t kBlurred = 0x120060;

TEST_F(Aspect, FillFitAndBlurOnEachCanvas) {
  const struct {
    const char* what;
    std::string json;
    uint32_t hd_side;      // the HD canvas at its left edge (a 4:3 picture fitted leaves 160 px each side)
    uint32_t square_top;   // the square canvas at its top (one fitted leaves 135 px above and below)
  } cases[] = {
      {"a project without aspect fills", project("", ""), kPicture, kPicture},
      {"fit", project("fit", ""), kGround, kGround},
      {"fit over a blur", project("blur", ""), kBlurred, kBlurred},
      {"fit, the square canvas filled", project("fit", "fill"), kGround, kPicture},
      {"fill, the square canvas over a blur", project("fill", "blur"), kPicture, kBlurred},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VideoDecoder hd{};
    VideoDecoder square{};
    export_both(c.json, &hd, &square);
    ASSERT_EQ(hd.width, 1280u);
    ASSERT_EQ(square.width, 1080u);
    EXPECT_TRUE(near(pixel(hd, 640, 360), kPicture, 14)) << std::hex << pixel(hd, 640, 360);
    EXPECT_TRUE(near(pixel(square, 540, 540), kPicture, 14)) << std::hex << pixel(square, 540, 540);
    EXPECT_TRUE(near(pixel(hd, 40, 360), c.hd_side, 14)) << std::hex << pixel(hd, 40, 360);
    EXPECT_TRUE(near(pixel(square, 540, 40), c.square_top, 14)) << std::hex << pixel(square, 540, 40);
    video_decode_close(&hd);
    video_decode_close(&square);
  }
}

// The aspects are saved and read again; a project that said nothing of them
// is written as it was; a clip placed now, which fits, says so.
TEST_F(Aspect, SavedAndReadAgain) {
  const std::string json = project("blur", "fill");
  Project read{};
  ASSERT_TRUE(kelvra_project_open_bytes(&read, json.data(), json.size()));
  EXPECT_EQ(read.clips[0].aspect, KELVRA_ASPECT_BLUR);
  EXPECT_EQ(read.clips[0].canvas_aspect[kelvra_canvas_index("square")], KELVRA_ASPECT_FILL + 1);
  EXPECT_EQ(kelvra_canvas_aspect(&read.clips[0], kelvra_canvas_index("hd")), KELVRA_ASPECT_BLUR);
  EXPECT_EQ(kelvra_canvas_aspect(&read.clips[0], kelvra_canvas_index("square")), KELVRA_ASPECT_FILL);
  // Changed: the clip fits, the square canvas takes the clip's again, the shorts canvas blurs.
  read.clips[0].aspect = KELVRA_ASPECT_FIT;
  read.clips[0].canvas_aspect[kelvra_canvas_index("square")] = 0;
  read.clips[0].canvas_aspect[kelvra_canvas_index("shorts")] = KELVRA_ASPECT_BLUR + 1;
  TextBuffer text{};
  ASSERT_TRUE(project_build_text(&read, 0, &text));
  const std::string saved(text.data, text.length);
  text_buffer_free(&text);
  EXPECT_NE(saved.find(R"("aspect": "fit")"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("shorts": {"aspect": "blur"})"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("square"), saved.rfind("square")) << saved;  // only in the canvas list
  Project again{};
  ASSERT_TRUE(kelvra_project_open_bytes(&again, saved.data(), saved.size()));
  EXPECT_EQ(again.clips[0].aspect, KELVRA_ASPECT_FIT);
  EXPECT_EQ(again.clips[0].canvas_aspect[kelvra_canvas_index("square")], 0);
  EXPECT_EQ(again.clips[0].canvas_aspect[kelvra_canvas_index("shorts")], KELVRA_ASPECT_BLUR + 1);
  kelvra_project_close(&again);
  kelvra_project_close(&read);

  // Without aspects nothing is added.
  const std::string plain = project("", "");
  Project old{};
  ASSERT_TRUE(kelvra_project_open_bytes(&old, plain.data(), plain.size()));
  ASSERT_TRUE(project_build_text(&old, 0, &text));
  EXPECT_EQ(std::string(text.data, text.length).find("aspect"), std::string::npos);
  text_buffer_free(&text);
  kelvra_project_close(&old);
}

}  // namespace
