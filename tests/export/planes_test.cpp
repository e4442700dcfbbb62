// SPDX-License-Identifier: GPL-3.0-or-later
// A layer copied into the canvas as its decoded planes: the overlay laid over
// NV12 against blending in B, G, R first, and the canvas composed from planes
// against the same canvas composed from pixels, for a base cropped by the
// canvas, under an inset and a title, in and out of its fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "export/nv12.h"
#include "export/render.h"
#include "media/video.h"
#include "project_fixture.h"

namespace {

std::string fixture(const char* name) { return std::string(KELVRA_FIXTURES) + "/" + name; }

// The peak signal-to-noise ratio of `count` bytes against as many others, in dB.
double psnr_of(const uint8_t* a, const uint8_t* b, size_t count) {
  double error = 0;
  for (size_t i = 0; i < count; ++i) error += (a[i] - b[i]) * (a[i] - b[i]);
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / std::max(error, 1.0));
}

// Premultiplied overlay pixels over opaque base pixels, blended per channel in B, G, R.
std::vector<uint8_t> blend_rgb(const std::vector<uint8_t>& overlay, const std::vector<uint8_t>& base) {
  std::vector<uint8_t> out(base.size());
  for (size_t i = 0; i < base.size(); i += 4) {
    const int clear = 255 - overlay[i + 3];
    for (int c = 0; c < 3; ++c) out[i + c] = static_cast<uint8_t>(overlay[i + c] + (clear * base[i + c] + 127) / 255);
    out[i + 3] = 255;
  }
  return out;
}

// Every overlay is laid as the B, G, R blend converts, within rounding; an
// opaque pixel or block is the overlay's own value, a clear one the picture's.
TEST(Nv12Over, LaysTheOverlayAsBlendingFirstWould) {
  std::mt19937 random(7);
  const uint32_t width = 38;  // two runs of 16 columns and a tail
  const uint32_t height = 6;
  const uint32_t stride = width * 4 + 8;
  // Rows of clear, opaque and mixed runs, so that every kind of run is met.
  const auto alpha_at = [](uint32_t x, uint32_t y) -> int {
    if (y < 2) return x < 16 ? 0 : x < 32 ? 255 : 128;
    if (y < 4) return x < 16 ? 255 : static_cast<int>((x * 37) % 256);
    return x % 3 == 0 ? 0 : x % 3 == 1 ? 255 : 64;
  };
  std::vector<uint8_t> base(static_cast<size_t>(height) * stride);
  std::vector<uint8_t> overlay(base.size());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* b = &base[y * stride + 4 * x];
      uint8_t* o = &overlay[y * stride + 4 * x];
      const int a = alpha_at(x, y);
      for (int c = 0; c < 3; ++c) {
        b[c] = static_cast<uint8_t>(random());
        o[c] = static_cast<uint8_t>(static_cast<int>(random() % 256) * a / 255);  // premultiplied
      }
      b[3] = 255;
      o[3] = static_cast<uint8_t>(a);
    }
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  std::vector<uint8_t> picture(size);
  kelvra_convert_nv12(base.data(), stride, width, height, picture.data());
  std::vector<uint8_t> want(size);
  kelvra_convert_nv12(blend_rgb(overlay, base).data(), stride, width, height, want.data());
  std::vector<uint8_t> converted(size);
  kelvra_convert_nv12(overlay.data(), stride, width, height, converted.data());
  const std::vector<uint8_t> before = picture;
  std::vector<uint8_t> scratch(size);
  kelvra_over_nv12(overlay.data(), stride, width, height, picture.data(), picture.data() + width * height, width,
                   scratch.data());
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(y) * width + x;
      const int a = alpha_at(x, y);
      SCOPED_TRACE(testing::Message() << "luma at " << x << ", " << y << " alpha " << a);
      if (a == 255) {
        EXPECT_EQ(picture[at], converted[at]);
      } else if (a == 0) {
        EXPECT_EQ(picture[at], before[at]);
      }
      EXPECT_NEAR(picture[at], want[at], 2);
    }
  for (uint32_t y = 0; y < height; y += 2)
    for (uint32_t x = 0; x < width; x += 2) {
      const int a = alpha_at(x, y);
      const int sum = a + alpha_at(x + 1, y) + alpha_at(x, y + 1) + alpha_at(x + 1, y + 1);
      for (uint32_t c = 0; c < 2; ++c) {
        const size_t at = static_cast<size_t>(width) * height + static_cast<size_t>(y / 2) * width + x + c;
        SCOPED_TRACE(testing::Message() << "chroma " << c << " at " << x << ", " << y << " alpha sum " << sum);
        if (sum == 1020) {
          EXPECT_EQ(picture[at], converted[at]);
        } else if (sum == 0) {
          EXPECT_EQ(picture[at], before[at]);
        }
        // The picture's chroma is its block's mean: only a block of one
        // alpha blends as blending each pixel does (noise under pixels of
        // different alphas weighs them apart, which a real edge does not).
        if (sum == 4 * a) {
          EXPECT_NEAR(picture[at], want[at], 2);
        }
      }
    }
}

// A decoder asked for planes takes them only where the picture's samples
// are the export's own, and then they are what its pixels convert back to;
// with pixels optional it leaves them unconverted. Asked for half size, it
// gives every picture's 2 x 2 blocks averaged, turned or not, and so its
// planes where it gives them.
TEST(VideoDecoderPlanes, OnlyWhereThePictureIsTheExportsOwn) {
  const struct {
    const char* name;
    bool planar;
  } cases[] = {
      {"coded.mp4", true},       {"wide-15.mp4", true},
      {"coded-709.mp4", false},  // another matrix
      {"coded.avi", false},      // full range
      {"corner-90.mp4", false},  // stored on its side
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoDecoder decoder{};
    ASSERT_TRUE(video_decode_open(&decoder, fixture(c.name).c_str(), 1));
    decoder.want_planes = 1;
    ASSERT_TRUE(video_decode_frame(&decoder, 0.0));
    EXPECT_EQ(decoder.planar != 0, c.planar);
    if (decoder.planar) {
      std::vector<uint8_t> back(static_cast<size_t>(decoder.width) * decoder.height * 3 / 2);
      kelvra_convert_nv12(decoder.pixels, decoder.width * 4, decoder.width, decoder.height, back.data());
      // They come back within rounding but at sharp colour edges, where
      // the pixels took the chroma interpolated and clipped.
      const size_t luma = static_cast<size_t>(decoder.width) * decoder.height;
      size_t off = 0;
      double chroma = 0;
      for (size_t i = 0; i < luma; ++i) off += std::abs(back[i] - decoder.planes[i]) > 3;
      for (size_t i = luma; i < back.size(); ++i) chroma += std::abs(back[i] - decoder.planes[i]);
      EXPECT_LE(off, luma / 100);
      EXPECT_LE(chroma / static_cast<double>(back.size() - luma), 1.0);
    }
    // At half size: each pixel the mean of the 2 x 2 block it stands for.
    VideoDecoder half{};
    ASSERT_TRUE(video_decode_open(&half, fixture(c.name).c_str(), 1));
    half.want_halved = 1;
    half.want_planes = 1;
    ASSERT_TRUE(video_decode_frame(&half, 0.0));
    EXPECT_TRUE(half.halved);
    EXPECT_EQ(half.planar != 0, c.planar);
    if (half.planar && decoder.planar) {
      // Its planes too: luma, then the U, V pairs, each sample of a block's four.
      const uint32_t pw = decoder.width;
      const uint32_t rows = decoder.height * 3 / 2;
      int differ = 0;
      for (uint32_t y = 0; y < decoder.height / 2 * 3 / 2; ++y)
        for (uint32_t x = 0; x < pw / 2; ++x) {
          const bool pairs = y >= decoder.height / 2;
          // A row of pairs halves rows of pairs below the luma: two bytes a pixel.
          const uint32_t from_row = pairs ? decoder.height + 2 * (y - decoder.height / 2) : 2 * y;
          const uint32_t from_x = pairs ? (x / 2) * 4 + x % 2 : 2 * x;
          const uint32_t step = pairs ? 2 : 1;
          ASSERT_LT(from_row + 1, rows);
          const uint8_t* p = decoder.planes + static_cast<size_t>(from_row) * pw + from_x;
          const int mean = (p[0] + p[step] + p[pw] + p[pw + step] + 2) / 4;
          differ += mean != half.planes[static_cast<size_t>(y) * (pw / 2) + x];
        }
      EXPECT_EQ(differ, 0);
    }
    double apart = 0;
    const uint32_t w = decoder.width;
    for (uint32_t y = 0; y < decoder.height / 2; ++y)
      for (uint32_t x = 0; x < w / 2; ++x)
        for (uint32_t ch = 0; ch < 3; ++ch) {
          const uint8_t* p = decoder.pixels + (static_cast<size_t>(2 * y) * w + 2 * x) * 4 + ch;
          const int mean = (p[0] + p[4] + p[4 * w] + p[4 * w + 4] + 2) / 4;
          apart += std::abs(mean - half.pixels[(static_cast<size_t>(y) * (w / 2) + x) * 4 + ch]);
        }
    EXPECT_LE(apart / (3.0 * (w / 2) * (decoder.height / 2)), 2.0);
    video_decode_close(&half);
    decoder.pixels_optional = 1;
    std::memset(decoder.pixels, 0xAB, static_cast<size_t>(decoder.width) * decoder.height * 4);
    ASSERT_TRUE(video_decode_frame(&decoder, 0.1));
    const bool untouched = decoder.pixels[0] == 0xAB && decoder.pixels[decoder.width * decoder.height * 4 - 1] == 0xAB;
    EXPECT_EQ(untouched, c.planar);
    video_decode_close(&decoder);
  }
}

// A 1440 x 720 base (cropped by 80 columns each side on the HD canvas) with
// a fade in, an inset over it and a title: the canvas the way the export
// composes it from planes against the same canvas from pixels.
class PlanesCompose : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string json = R"({
      "sources": [{"id": "w", "file": "wide-15.mp4"}, {"id": "c", "file": "corner.mp4"}],
      "clips": [{"id": "base", "sourceId": "w", "out": 1, "lane": 0, "fadeIn": 0.2},
                {"id": "inset", "sourceId": "c", "out": 0.1, "mode": "loop", "loops": 10, "lane": 1,
                 "transforms": {"hd": {"x": 0.2, "y": -0.2, "scale": 0.3}}}],
      "texts": [{"text": "Harbour at dawn", "at": 0, "duration": 1, "x": 0.5, "y": 0.8,
                 "style": {"background": "#203040", "color": "#F0E0A0"}}],
      "primaryCanvas": "hd", "canvasSizes": ["hd"]})";
    project = kelvra_test::open_text(json);
    ASSERT_NE(project, nullptr);
    snapshot = std::make_unique<EditSnapshot>();
    snapshot->project = *project;
    snapshot->project.file_text = nullptr;
    for (uint64_t i = 0; i < snapshot->project.clip_count; ++i)
      kelvra_canvas_transform(&snapshot->project.clips[i].transform, project.get(), &project->clips[i], 0);
    picture = kelvra_render_picture_create(snapshot.get(), &kelvra_canvases[0]);
    ASSERT_NE(picture, nullptr);
    ASSERT_TRUE(video_decode_open(&base, fixture("wide-15.mp4").c_str(), 1));
    ASSERT_TRUE(video_decode_open(&inset, fixture("corner.mp4").c_str(), 1));
    base.want_planes = 1;
  }
  void TearDown() override {
    kelvra_render_picture_destroy(picture);
    video_decode_close(&base);
    video_decode_close(&inset);
  }

  // The stack at `t` (inset first), with the base as pixels and planes.
  bool decode(double t, RenderLayer* layers) {
    if (!video_decode_frame(&base, t) || !video_decode_frame(&inset, std::fmod(t, 0.1)) || !base.planar) return false;
    layers[0] = RenderLayer{1, inset.pixels, inset.width, inset.height, nullptr};
    layers[1] = RenderLayer{0, base.pixels, base.width, base.height, base.planes};
    return true;
  }

  kelvra_test::ProjectPtr project;
  std::unique_ptr<EditSnapshot> snapshot;
  RenderPicture* picture = nullptr;
  VideoDecoder base{};
  VideoDecoder inset{};
};

TEST_F(PlanesCompose, PlanesComposeAsThePixelsDo) {
  const size_t size = 1280 * 720 * 3 / 2;
  std::vector<uint8_t> from_planes(size);
  std::vector<uint8_t> from_pixels(size);
  struct Placement {
    double x, y, scale;
    bool direct;  // copied as it is
    bool planes;  // laid as planes at all
  };
  // Cropped direct; moved off whole pixels; enlarged; moved so far that it no longer covers the canvas.
  const Placement placements[] = {
      {0, 0, 1.0, true, true}, {0.01, 0, 1.0, false, true}, {0.02, -0.05, 1.5, false, true},
      {0.2, 0, 1.0, false, false}};
  Clip& base_clip = snapshot->project.clips[0];
  for (const Placement& placement : placements) {
    base_clip.transform.x = placement.x;
    base_clip.transform.y = placement.y;
    base_clip.transform.scale = placement.scale;
    for (double t : {0.1, 0.4, 0.9}) {
      SCOPED_TRACE(testing::Message() << "at " << t << ", x " << placement.x << ", zoom " << placement.scale);
      RenderLayer layers[2];
      ASSERT_TRUE(decode(t, layers));
      ASSERT_TRUE(kelvra_render_compose_nv12(picture, t, layers, 2, from_planes.data()));
      RenderLayer pixels_only[2] = {layers[0], layers[1]};
      pixels_only[1].planes = nullptr;
      ASSERT_TRUE(kelvra_render_compose_nv12(picture, t, pixels_only, 2, from_pixels.data()));
      double error = 0;
      int worst = 0;
      for (size_t i = 0; i < size; ++i) {
        const int d = std::abs(from_planes[i] - from_pixels[i]);
        error += d * d;
        worst = std::max(worst, d);
      }
      EXPECT_GE(10 * std::log10(255.0 * 255.0 * size / std::max(error, 1.0)), 45.0);
      EXPECT_LE(worst, 24);  // the inset's blended edge
      // Given as planes alone, the base composes only where it is laid as
      // planes: not while it fades in, nor where it leaves the canvas bare.
      RenderLayer planes_only[2] = {layers[0], layers[1]};
      planes_only[1].pixels = nullptr;
      EXPECT_EQ(kelvra_render_compose_nv12(picture, t, planes_only, 2, from_planes.data()),
                placement.planes && t > 0.2);
    }
    int32_t left = 0;
    int32_t top = 0;
    EXPECT_EQ(kelvra_render_direct_layer(&snapshot->project, &kelvra_canvases[0], 0, 0.5, 1440, 720, &left, &top),
              placement.direct);
    if (placement.direct) {
      EXPECT_EQ(left, -80);
      EXPECT_EQ(top, 0);
    }
    EXPECT_EQ(kelvra_render_planes_layer(&snapshot->project, &kelvra_canvases[0], 0, 0.5, 1440, 720),
              placement.planes);
  }
}

// Insets laid into the planes over a base laid as planes, enlarged, reduced,
// reduced from halved planes and partly off the canvas, against the same
// canvas with the inset drawn from pixels; in its fade it is drawn so, and
// given as planes alone it does not compose.
TEST_F(PlanesCompose, InsetsLaidAsPlanesAsTheirPixelsDo) {
  const size_t size = 1280 * 720 * 3 / 2;
  std::vector<uint8_t> from_planes(size);
  std::vector<uint8_t> from_pixels(size);
  VideoDecoder wide{};
  VideoDecoder halved{};
  ASSERT_TRUE(video_decode_open(&wide, fixture("wide-15.mp4").c_str(), 1));
  ASSERT_TRUE(video_decode_open(&halved, fixture("wide-15.mp4").c_str(), 1));
  wide.want_planes = 1;
  inset.want_planes = 1;
  halved.want_planes = 1;
  halved.want_halved = 1;
  Clip& clip = snapshot->project.clips[1];
  clip.out = 1.0;
  clip.loop = 0;
  clip.fade_in = 0.3;
  struct Case {
    VideoDecoder* source;
    double x, y, zoom;
  };
  // The 64 x 32 picture enlarged 6.75 times; the 1440 x 720 one reduced to
  // 0.3, to 0.45 from its halved planes, and reduced with its right part off the canvas.
  const Case cases[] = {{&inset, 0.2, -0.2, 0.3}, {&wide, -0.13, 0.21, 0.3}, {&halved, 0.1, 0.1, 0.45},
                        {&wide, 0.4, -0.05, 0.37}};
  for (const Case& test : cases) {
    clip.transform.x = test.x;
    clip.transform.y = test.y;
    clip.transform.scale = test.zoom;
    for (double t : {0.1, 0.25, 0.4, 0.9}) {
      SCOPED_TRACE(testing::Message() << "at " << t << ", x " << test.x << ", zoom " << test.zoom);
      RenderLayer layers[2];
      ASSERT_TRUE(decode(t, layers));
      VideoDecoder* source = test.source;
      ASSERT_TRUE(video_decode_frame(source, source == &inset ? std::fmod(t, 0.1) : t));
      ASSERT_TRUE(source->planar);
      ASSERT_EQ(source->halved, source == &halved);
      const uint32_t shrink = source->halved ? 2 : 1;
      layers[0] = RenderLayer{1, source->pixels, source->width / shrink, source->height / shrink, source->planes};
      ASSERT_TRUE(kelvra_render_compose_nv12(picture, t, layers, 2, from_planes.data()));
      RenderLayer inset_pixels[2] = {layers[0], layers[1]};
      inset_pixels[0].planes = nullptr;
      ASSERT_TRUE(kelvra_render_compose_nv12(picture, t, inset_pixels, 2, from_pixels.data()));
      // The luma agrees closely, up to the blend of the inset's edge; the
      // chroma as the two grids' samples of a reduced picture allow.
      const size_t luma = 1280 * 720;
      int worst = 0;
      for (size_t i = 0; i < luma; ++i) worst = std::max(worst, std::abs(from_planes[i] - from_pixels[i]));
      EXPECT_LE(worst, 32);
      EXPECT_GE(psnr_of(from_planes.data(), from_pixels.data(), luma), 50.0);
      EXPECT_GE(psnr_of(from_planes.data() + luma, from_pixels.data() + luma, luma / 2), 42.0);
      // As planes alone the inset composes only over a base laid as planes, out of its fade.
      RenderLayer inset_planes[2] = {layers[0], layers[1]};
      inset_planes[0].pixels = nullptr;
      EXPECT_EQ(kelvra_render_compose_nv12(picture, t, inset_planes, 2, from_planes.data()), t > 0.3);
    }
  }
  video_decode_close(&wide);
  video_decode_close(&halved);
}

}  // namespace
