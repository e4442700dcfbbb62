// SPDX-License-Identifier: GPL-3.0-or-later
// The frame composer of a canvas export: the canvas at one timeline time drawn
// off screen by the same drawing code the live previews use (background,
// every video layer with its placement and fade, the titles), each layer
// decoded by a private decoder that reads forward through its source. The decoders run one thread each: the
// composer takes one picture at a time, and frame threads would only hold
// more pictures in memory while the encoder keeps the cores busy.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/buffer.h"
#include "export/nv12.h"
#include "export/render.h"
#include "media/streams.h"
#include "media/titles.h"
#include "media/video.h"
#include "platform/files.h"
#include "platform/painter.h"
#include "platform/picture_scale.h"
#include "project/timeline_map.h"

namespace {

constexpr uint32_t kCanvasBackground = 0x090B0A;
static_assert(KELVRA_ASPECT_FILL == PAINTER_ASPECT_FILL && KELVRA_ASPECT_FIT == PAINTER_ASPECT_FIT &&
                  KELVRA_ASPECT_BLUR == PAINTER_ASPECT_BLUR,
              "a clip's aspect is the painter's");

}  // namespace

struct RenderPicture {
  const EditSnapshot* snapshot;  // not owned
  Painter* painter;              // off screen, the canvas's size
  Painter* overlay;              // off screen with alpha: what lies over a layer copied as planes; made when first needed
  uint8_t* scratch;              // the overlay's boxes converted, or the edges under an inset laid as planes
  uint64_t scratch_capacity;
  PlaneScaleRows luma_rows;      // the planes' scalers of layers laid as planes
  PlaneScaleRows chroma_rows;
  VideoDecoder decoders[KELVRA_STACK_MAX];  // decoder i serves stack position i
  CanvasPreset preset;
};

RenderPicture* kelvra_render_picture_create(const EditSnapshot* snapshot, const CanvasPreset* preset) {
  RenderPicture* picture = static_cast<RenderPicture*>(std::calloc(1, sizeof(RenderPicture)));
  if (picture == nullptr) return nullptr;
  picture->snapshot = snapshot;
  picture->preset = *preset;
  picture->painter = kelvra_painter_create(nullptr);
  if (picture->painter == nullptr || !kelvra_painter_offscreen(picture->painter, preset->width, preset->height)) {
    kelvra_render_picture_destroy(picture);
    return nullptr;
  }
  return picture;
}

void kelvra_render_picture_destroy(RenderPicture* picture) {
  if (picture == nullptr) return;
  for (VideoDecoder& decoder : picture->decoders) video_decode_close(&decoder);
  kelvra_painter_destroy(picture->painter);
  kelvra_painter_destroy(picture->overlay);
  std::free(picture->scratch);
  picture_scale_plane_free(&picture->luma_rows);
  picture_scale_plane_free(&picture->chroma_rows);
  std::free(picture);
}

namespace {

// The scale at which a width x height picture takes a w x h canvas before
// its zoom: covering it, or whole inside it for the fitted aspects.
double base_scale(uint32_t width, uint32_t height, uint32_t w, uint32_t h, uint8_t aspect) {
  const double sx = static_cast<double>(w) / width;
  const double sy = static_cast<double>(h) / height;
  return aspect == KELVRA_ASPECT_FILL ? std::max(sx, sy) : std::min(sx, sy);
}

// Whether a width x height picture, drawn on a w x h canvas with `placement`
// at `opacity`, hides every pixel of it (the background then needs no fill).
// A picture over its blurred copy always does.
bool picture_covers(uint32_t width, uint32_t height, uint32_t w, uint32_t h, TexturePlacement placement,
                    double opacity) {
  if (opacity < 1.0 || width == 0 || height == 0) return false;
  if (placement.aspect == KELVRA_ASPECT_BLUR && !(placement.zoom > 0.0 && placement.zoom < 1.0)) return true;
  double scale = base_scale(width, height, w, h, placement.aspect);
  if (placement.zoom > 0.0) scale *= placement.zoom;
  const double drawn_width = width * scale;
  const double drawn_height = height * scale;
  const double left = (w - drawn_width) * 0.5 + w * placement.x;
  const double top = (h - drawn_height) * 0.5 + h * placement.y;
  return left <= 0 && top <= 0 && left + drawn_width >= w && top + drawn_height >= h;
}

// Lays `clip`'s picture on the w x h canvas at `t`, layers bottom first; the
// background goes under the first one unless that picture hides it all.
void compose_layer(Painter* painter, const Clip& clip, double t, const uint8_t* pixels, uint32_t width,
                   uint32_t height, uint32_t w, uint32_t h, bool* based) {
  const Rect canvas{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  const TexturePlacement placement{clip.transform.x, clip.transform.y, clip.transform.scale, clip.transform.aspect};
  const double opacity = kelvra_layer_opacity(&clip, t);
  if (!*based && !picture_covers(width, height, w, h, placement, opacity))
    kelvra_shape(painter, canvas, 0.0f, kCanvasBackground);
  *based = true;
  kelvra_picture_compose(painter, pixels, width, height, canvas, placement, opacity, true);
}

// The titles over the layers (over the background when no layer was laid), and the end of the painting.
bool finish_canvas(Painter* painter, const Project& project, double t, uint32_t w, uint32_t h, bool based) {
  const Rect canvas{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
  if (!based) kelvra_shape(painter, canvas, 0.0f, kCanvasBackground);
  kelvra_draw_titles(painter, &project, t, canvas);
  return kelvra_painter_end(painter);
}

bool render_layers(RenderPicture* picture, double t, char* message) {
  const EditSnapshot* snapshot = picture->snapshot;
  const Project& project = snapshot->project;
  Painter* painter = picture->painter;
  const uint32_t w = picture->preset.width;
  const uint32_t h = picture->preset.height;
  uint64_t stack[KELVRA_STACK_MAX];
  const uint64_t count = kelvra_video_stack(&project, t, stack);
  if (!kelvra_painter_begin(painter, w, h)) return false;
  bool based = false;  // the background, or a picture covering the canvas, is down
  // Bottom layer first, so that higher lanes cover lower ones.
  for (uint64_t i = count; i-- > 0;) {
    const Clip& clip = project.clips[stack[i]];
    VideoDecoder& decoder = picture->decoders[i];
    const char* file = project.sources[clip.source].file;
    char path[KELVRA_PATH_SIZE];
    bool decoded = kelvra_path(snapshot->media_folder, file, path);
    if (decoded && std::strcmp(decoder.path, path) != 0) decoded = video_decode_open(&decoder, path, 1);
    if (decoder.no_pictures && std::strcmp(decoder.path, path) == 0) continue;  // a sound file: no picture to compose
    decoded = decoded && video_decode_frame(&decoder, kelvra_layer_time(&clip, t));
    if (!decoded) {
      kelvra_render_decode_failure(snapshot->media_folder, file, message);
      kelvra_painter_end(painter);
      return false;
    }
    compose_layer(painter, clip, t, decoder.pixels, decoder.width, decoder.height, w, h, &based);
  }
  return finish_canvas(painter, project, t, w, h, based);
}

}  // namespace

const uint8_t* kelvra_render_compose(RenderPicture* picture, double t, char* message, uint32_t* stride) {
  if (!render_layers(picture, t, message)) return nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* pixels = kelvra_painter_pixels(picture->painter, &width, &height, stride);
  if (pixels == nullptr || width != picture->preset.width || height != picture->preset.height) return nullptr;
  return pixels;
}

const uint8_t* kelvra_render_compose_layers(RenderPicture* picture, double t, const RenderLayer* layers,
                                            uint64_t count, uint32_t* stride) {
  const Project& project = picture->snapshot->project;
  Painter* painter = picture->painter;
  const uint32_t w = picture->preset.width;
  const uint32_t h = picture->preset.height;
  if (!kelvra_painter_begin(painter, w, h)) return nullptr;
  bool based = false;  // the background, or a picture covering the canvas, is down
  // Bottom layer first, so that higher lanes cover lower ones.
  for (uint64_t i = count; i-- > 0;) {
    const RenderLayer& layer = layers[i];
    if (layer.pixels == nullptr && layer.planes != nullptr) {
      kelvra_painter_end(painter);
      return nullptr;
    }
    if (layer.pixels == nullptr) continue;  // a sound file's clip: nothing to compose
    compose_layer(painter, project.clips[layer.clip], t, layer.pixels, layer.width, layer.height, w, h, &based);
  }
  if (!finish_canvas(painter, project, t, w, h, based)) return nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  const uint8_t* pixels = kelvra_painter_pixels(painter, &width, &height, stride);
  if (pixels == nullptr || width != w || height != h) return nullptr;
  return pixels;
}

double kelvra_render_layer_scale(const Project* project, const CanvasPreset* preset, uint64_t clip, uint32_t width,
                                 uint32_t height) {
  // As the painter places a picture on the canvas.
  const Transform& transform = project->clips[clip].transform;
  const double scale = base_scale(width, height, preset->width, preset->height, transform.aspect);
  return transform.scale > 0.0 ? scale * transform.scale : scale;
}

bool kelvra_render_direct_layer(const Project* project, const CanvasPreset* preset, uint64_t clip, double t,
                                uint32_t width, uint32_t height, int32_t* left, int32_t* top) {
  const Clip& layer = project->clips[clip];
  const uint32_t w = preset->width;
  const uint32_t h = preset->height;
  if (width % 2 != 0 || height % 2 != 0 || width < w || height < h || kelvra_layer_opacity(&layer, t) < 1.0)
    return false;
  if (kelvra_render_layer_scale(project, preset, clip, width, height) != 1.0) return false;
  const double x = (static_cast<double>(w) - width) * 0.5 + w * layer.transform.x;
  const double y = (static_cast<double>(h) - height) * 0.5 + h * layer.transform.y;
  if (x != std::floor(x) || y != std::floor(y) || x > 0 || y > 0 || x + width < w || y + height < h) return false;
  const int64_t column = static_cast<int64_t>(x);
  const int64_t row = static_cast<int64_t>(y);
  if (column % 2 != 0 || row % 2 != 0) return false;
  *left = static_cast<int32_t>(column);
  *top = static_cast<int32_t>(row);
  return true;
}

namespace {

// Where the layer's top left corner lies on the canvas, as the painter places it.
void layer_corner(const Clip& layer, const CanvasPreset* preset, uint32_t width, uint32_t height, double scale,
                  double* x, double* y) {
  const double w = preset->width;
  const double h = preset->height;
  *x = (w - width * scale) * 0.5 + w * layer.transform.x;
  *y = (h - height * scale) * 0.5 + h * layer.transform.y;
}

}  // namespace

bool kelvra_render_planes_layer(const Project* project, const CanvasPreset* preset, uint64_t clip, double t,
                                uint32_t width, uint32_t height) {
  const Clip& layer = project->clips[clip];
  if (width % 2 != 0 || height % 2 != 0 || width < 4 || height < 4) return false;
  const double opacity = kelvra_layer_opacity(&layer, t);
  const TexturePlacement placement{layer.transform.x, layer.transform.y, layer.transform.scale, layer.transform.aspect};
  // A picture over its blurred copy is drawn: its backdrop is no plane of it.
  return layer.transform.aspect != KELVRA_ASPECT_BLUR &&
         kelvra_render_layer_scale(project, preset, clip, width, height) >= 1.0 &&
         picture_covers(width, height, preset->width, preset->height, placement, opacity);
}

bool kelvra_render_inset_planes(const Project* project, uint64_t clip, double t, uint32_t width, uint32_t height) {
  const Transform& transform = project->clips[clip].transform;
  const bool backdrop = transform.aspect == KELVRA_ASPECT_BLUR && !(transform.scale > 0.0 && transform.scale < 1.0);
  return !backdrop && width % 2 == 0 && height % 2 == 0 && width >= 4 && height >= 4 &&
         kelvra_layer_opacity(&project->clips[clip], t) >= 1.0;
}

namespace {

// The boxes `painter` drew on, widened to even edges (the chroma's blocks)
// and merged where widening made them meet; their count.
uint32_t even_boxes(const Painter* painter, uint32_t w, uint32_t h, Rect* boxes) {
  uint32_t count = kelvra_painter_drawn(painter, boxes);
  for (uint32_t i = 0; i < count; ++i) {
    Rect& box = boxes[i];
    const int32_t right = std::min<int32_t>(static_cast<int32_t>(w), (box.x + box.width + 1) & ~1);
    const int32_t bottom = std::min<int32_t>(static_cast<int32_t>(h), (box.y + box.height + 1) & ~1);
    box.x &= ~1;
    box.y &= ~1;
    box.width = right - box.x;
    box.height = bottom - box.y;
  }
  for (uint32_t i = 0; i < count;) {
    bool merged = false;
    for (uint32_t j = i + 1; j < count && !merged; ++j) {
      const Rect a = boxes[i];
      const Rect b = boxes[j];
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) {
        const int32_t x = std::min(a.x, b.x);
        const int32_t y = std::min(a.y, b.y);
        boxes[i] = Rect{x, y, std::max(a.x + a.width, b.x + b.width) - x, std::max(a.y + a.height, b.y + b.height) - y};
        boxes[j] = boxes[--count];
        merged = true;
      }
    }
    if (!merged) ++i;
  }
  return count;
}

// Lays the planes of `base`, which covers the canvas, as the whole NV12
// picture `out`: copied where it lies direct, else enlarged (luma, and the U,
// V pairs on the chroma's grid of half the size). False when out of memory.
bool lay_planes(RenderPicture* picture, double t, const RenderLayer& base, uint8_t* out) {
  const Project* project = &picture->snapshot->project;
  const CanvasPreset* preset = &picture->preset;
  const uint32_t w = preset->width;
  const uint32_t h = preset->height;
  const size_t pitch = base.width;
  const uint8_t* base_pairs = base.planes + pitch * base.height;
  uint8_t* out_pairs = out + static_cast<size_t>(w) * h;
  int32_t left = 0;
  int32_t top = 0;
  if (kelvra_render_direct_layer(project, preset, base.clip, t, base.width, base.height, &left, &top)) {
    const uint8_t* luma = base.planes + static_cast<size_t>(-top) * pitch + static_cast<size_t>(-left);
    const uint8_t* pairs = base_pairs + static_cast<size_t>(-top / 2) * pitch + static_cast<size_t>(-left);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(out + static_cast<size_t>(y) * w, luma + y * pitch, w);
    for (uint32_t y = 0; y < h / 2; ++y) std::memcpy(out_pairs + static_cast<size_t>(y) * w, pairs + y * pitch, w);
    return true;
  }
  const double scale = kelvra_render_layer_scale(project, preset, base.clip, base.width, base.height);
  double x = 0;
  double y = 0;
  layer_corner(project->clips[base.clip], preset, base.width, base.height, scale, &x, &y);
  const int32_t cw = static_cast<int32_t>(w / 2);
  const int32_t ch = static_cast<int32_t>(h / 2);
  return picture_scale_plane(base.planes, base.width, base.height, base.width, 1, out, w, 0, 0,
                             static_cast<int32_t>(w), static_cast<int32_t>(h), x, y, scale, &picture->luma_rows) &&
         picture_scale_plane(base_pairs, base.width / 2, base.height / 2, base.width, 2, out_pairs, w, 0, 0, cw, ch,
                             x / 2, y / 2, scale, &picture->chroma_rows);
}

// How much of pixel i (from i to i + 1) the span [from, to) covers, 0 to 1.
double covered(int32_t i, double from, double to) {
  return std::clamp(std::min(i + 1.0, to) - std::max(static_cast<double>(i), from), 0.0, 1.0);
}

// The pixels of the box [x0, x1) x [y0, y1) that the drawn picture covers in
// part, each once, rows top first: whole first and last rows where those are
// partly covered (`top`, `bottom`), else the first and last columns where
// those are (`left`, `right`). Calls visit(x, y).
template <typename Visit>
void edge_pixels(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool left, bool top, bool right, bool bottom,
                 Visit visit) {
  for (int32_t y = y0; y < y1; ++y) {
    if ((y == y0 && top) || (y == y1 - 1 && bottom)) {
      for (int32_t x = x0; x < x1; ++x) visit(x, y);
      continue;
    }
    if (left) visit(x0, y);
    if (right && x1 - 1 != x0) visit(x1 - 1, y);
  }
}

// Lays a width x height plane of `channels` bytes a pixel, drawn opaque with
// its top left at (left, top) of a target plane `target_width` x
// `target_height`, `scale` times its size: the pixels it covers whole take
// its samples, the ones on its edges blend them over what was there by the
// part of them it covers, as the painter's clip does. The scratch keeps the
// edges' old bytes meanwhile. False when out of memory.
bool lay_plane(RenderPicture* picture, const uint8_t* plane, uint32_t width, uint32_t height, uint32_t stride,
               uint32_t channels, uint8_t* target, uint32_t target_stride, uint32_t target_width,
               uint32_t target_height, double left, double top, double scale, PlaneScaleRows* rows) {
  const double right = left + width * scale;
  const double bottom = top + height * scale;
  const int32_t x0 = static_cast<int32_t>(std::max(0.0, std::floor(left)));
  const int32_t y0 = static_cast<int32_t>(std::max(0.0, std::floor(top)));
  const int32_t x1 = static_cast<int32_t>(std::min<double>(target_width, std::ceil(right)));
  const int32_t y1 = static_cast<int32_t>(std::min<double>(target_height, std::ceil(bottom)));
  if (x1 <= x0 || y1 <= y0) return true;
  const bool edge_left = covered(x0, left, right) < 1.0;
  const bool edge_top = covered(y0, top, bottom) < 1.0;
  const bool edge_right = covered(x1 - 1, left, right) < 1.0;
  const bool edge_bottom = covered(y1 - 1, top, bottom) < 1.0;
  const uint64_t edges = 2 * static_cast<uint64_t>(x1 - x0) + 2 * static_cast<uint64_t>(y1 - y0);
  if (!grow_buffer(&picture->scratch, &picture->scratch_capacity, edges * channels)) return false;
  const auto at = [&](int32_t x, int32_t y) {
    return target + static_cast<size_t>(y) * target_stride + static_cast<size_t>(x) * channels;
  };
  uint8_t* kept = picture->scratch;
  edge_pixels(x0, y0, x1, y1, edge_left, edge_top, edge_right, edge_bottom, [&](int32_t x, int32_t y) {
    std::memcpy(kept, at(x, y), channels);
    kept += channels;
  });
  if (!picture_scale_plane(plane, width, height, stride, channels, target, target_stride, x0, y0, x1, y1, left, top,
                           scale, rows))
    return false;
  const uint8_t* below = picture->scratch;
  edge_pixels(x0, y0, x1, y1, edge_left, edge_top, edge_right, edge_bottom, [&](int32_t x, int32_t y) {
    const int32_t alpha =
        static_cast<int32_t>(std::lround(covered(x, left, right) * covered(y, top, bottom) * 255.0));
    uint8_t* pixel = at(x, y);
    for (uint32_t c = 0; c < channels; ++c)
      pixel[c] = static_cast<uint8_t>((pixel[c] * alpha + below[c] * (255 - alpha) + 127) / 255);
    below += channels;
  });
  return true;
}

// Lays the planes of an opaque `layer` over the canvas's planes `out`
// where the painter would draw its picture: the luma at the canvas's size,
// the U, V pairs on the chroma's grid of half the size, where a block's
// edge is blended by the part of its four pixels the picture covers.
bool lay_inset(RenderPicture* picture, const RenderLayer& layer, uint8_t* out) {
  const Project* project = &picture->snapshot->project;
  const CanvasPreset* preset = &picture->preset;
  const uint32_t w = preset->width;
  const uint32_t h = preset->height;
  const double scale = kelvra_render_layer_scale(project, preset, layer.clip, layer.width, layer.height);
  double x = 0;
  double y = 0;
  layer_corner(project->clips[layer.clip], preset, layer.width, layer.height, scale, &x, &y);
  const uint8_t* pairs = layer.planes + static_cast<size_t>(layer.width) * layer.height;
  return lay_plane(picture, layer.planes, layer.width, layer.height, layer.width, 1, out, w, w, h, x, y, scale,
                   &picture->luma_rows) &&
         lay_plane(picture, pairs, layer.width / 2, layer.height / 2, layer.width, 2, out + static_cast<size_t>(w) * h,
                   w, w / 2, h / 2, x / 2, y / 2, scale, &picture->chroma_rows);
}

// The canvas from the planes of layer `bottom`, laid by lay_planes, the
// layers above it that lay_inset can lay, up to the first it cannot, and the
// layers from that one up and the titles laid over them.
bool compose_over_planes(RenderPicture* picture, double t, const RenderLayer* layers, uint64_t bottom, uint8_t* out) {
  const uint32_t w = picture->preset.width;
  const uint32_t h = picture->preset.height;
  uint8_t* out_pairs = out + static_cast<size_t>(w) * h;
  if (!lay_planes(picture, t, layers[bottom], out)) return false;
  const Project& project = picture->snapshot->project;
  uint64_t above = bottom;  // the layers [0, above) go over as pixels
  for (uint64_t i = bottom; i-- > 0;) {
    const RenderLayer& layer = layers[i];
    if (layer.pixels == nullptr && layer.planes == nullptr) {  // a sound file's clip: nothing to compose
      above = i;
      continue;
    }
    if (layer.planes == nullptr ||
        !kelvra_render_inset_planes(&project, layer.clip, t, layer.width, layer.height))
      break;
    if (!lay_inset(picture, layer, out)) return false;
    above = i;
  }

  if (picture->overlay == nullptr) {
    picture->overlay = kelvra_painter_create(nullptr);
    if (picture->overlay == nullptr || !kelvra_painter_offscreen_transparent(picture->overlay, w, h)) {
      kelvra_painter_destroy(picture->overlay);
      picture->overlay = nullptr;
      return false;
    }
  }
  Painter* painter = picture->overlay;
  if (!kelvra_painter_begin(painter, w, h)) return false;
  bool based = true;
  for (uint64_t i = above; i-- > 0;) {
    const RenderLayer& layer = layers[i];
    if (layer.pixels == nullptr && layer.planes != nullptr) {
      kelvra_painter_end(painter);
      return false;
    }
    if (layer.pixels == nullptr) continue;  // a sound file's clip: nothing to compose
    compose_layer(painter, project.clips[layer.clip], t, layer.pixels, layer.width, layer.height, w, h, &based);
  }
  if (!finish_canvas(painter, project, t, w, h, based)) return false;
  uint32_t stride = 0;
  const uint8_t* pixels = kelvra_painter_pixels(painter, nullptr, nullptr, &stride);
  if (pixels == nullptr) return false;
  Rect boxes[PAINTER_DRAWN_BOXES];
  const uint32_t count = even_boxes(painter, w, h, boxes);
  for (uint32_t i = 0; i < count; ++i) {
    const Rect& box = boxes[i];
    if (box.width < 2 || box.height < 2) continue;
    if (!grow_buffer(&picture->scratch, &picture->scratch_capacity,
                     static_cast<uint64_t>(box.width) * box.height * 3 / 2))
      return false;
    kelvra_over_nv12(pixels + static_cast<size_t>(box.y) * stride + static_cast<size_t>(box.x) * 4, stride,
                     static_cast<uint32_t>(box.width), static_cast<uint32_t>(box.height),
                     out + static_cast<size_t>(box.y) * w + box.x, out_pairs + static_cast<size_t>(box.y / 2) * w + box.x,
                     w, picture->scratch);
  }
  return true;
}

}  // namespace

bool kelvra_render_compose_nv12(RenderPicture* picture, double t, const RenderLayer* layers, uint64_t count,
                                uint8_t* out) {
  uint64_t bottom = count;  // the lowest layer with a picture
  for (uint64_t i = count; i-- > 0;) {
    if (layers[i].pixels != nullptr || layers[i].planes != nullptr) {
      bottom = i;
      break;
    }
  }
  if (bottom < count && layers[bottom].planes != nullptr &&
      kelvra_render_planes_layer(&picture->snapshot->project, &picture->preset, layers[bottom].clip, t,
                                 layers[bottom].width, layers[bottom].height))
    return compose_over_planes(picture, t, layers, bottom, out);
  uint32_t stride = 0;
  const uint8_t* pixels = kelvra_render_compose_layers(picture, t, layers, count, &stride);
  if (pixels == nullptr) return false;
  kelvra_convert_nv12(pixels, stride, picture->preset.width, picture->preset.height, out);
  return true;
}

void kelvra_render_decode_failure(const char* folder, const char* file, char* message) {
  char path[KELVRA_PATH_SIZE];
  const uint8_t kind = kelvra_path(folder, file, path) ? sys_file_kind(path) : SYS_FILE_MISSING;
  if (kind != SYS_FILE_READABLE)
    media_file_problem(kind, file, message, 128);
  else
    std::snprintf(message, 128, "Could not decode video: %.92s", file);
}
