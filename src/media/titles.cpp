// SPDX-License-Identifier: GPL-3.0-or-later
// Text titles: a box of the title's background colour at its place in the
// picture, and its text centred in it.
#include "media/titles.h"

#include <cmath>

#include "base/palette.h"
#include "platform/painter.h"
#include "project/project.h"

namespace {

constexpr uint32_t kTitleFallback = 0xA7142A;  // a background that starts with "#" but is no colour
constexpr int32_t kTitleWidth = 170;
constexpr int32_t kTitleHeight = 30;

}  // namespace

bool kelvra_title_color(const char* text, uint32_t* rgb) {
  if (text[0] != '#') return false;
  uint32_t value = 0;
  for (int i = 1; i <= 6; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  if (text[7] != '\0') return false;
  *rgb = value;
  return true;
}

namespace {

// The box of `title` in a rectangle `width` x `height` units with its origin at 0, 0.
Rect unit_box(const Title* title, double width, double height) {
  return Rect{static_cast<int32_t>(width * title->x) - kTitleWidth / 2,
              static_cast<int32_t>(height * title->y) - kTitleHeight / 2, kTitleWidth, kTitleHeight};
}

// Pixels of `rect` a unit of the title canvas takes.
double title_scale(Rect rect) { return rect.height > 0 ? rect.height / KELVRA_TITLE_CANVAS_UNITS : 1.0; }

}  // namespace

Rect kelvra_title_box(const Title* title, Rect rect) {
  const double scale = title_scale(rect);
  const Rect box = unit_box(title, static_cast<int32_t>(rect.width / scale), KELVRA_TITLE_CANVAS_UNITS);
  const auto pixels = [scale](int32_t value) { return static_cast<int32_t>(std::lround(value * scale)); };
  return Rect{rect.x + pixels(box.x), rect.y + pixels(box.y), pixels(box.width), pixels(box.height)};
}

void kelvra_draw_titles(Painter* painter, const Project* project, double t, Rect rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  const double scale = title_scale(rect);
  const double width = static_cast<int32_t>(rect.width / scale);
  kelvra_painter_frame(painter, rect.x, rect.y, scale);
  for (uint64_t i = 0; i < project->title_count; ++i) {
    const Title& title = project->titles[i];
    if (!(title.at <= t && t < title.at + title.duration)) continue;
    const Rect box = unit_box(&title, width, KELVRA_TITLE_CANVAS_UNITS);
    uint32_t fill = kTitleFallback;
    if (title.background[0] == '#') {
      kelvra_title_color(title.background, &fill);
      kelvra_shape(painter, box, 0, fill);
    }
    uint32_t ink = PALETTE_PRIMARY_TEXT;
    kelvra_title_color(title.color, &ink);
    kelvra_text_outlined(painter, box, title.text, ink, KELVRA_TITLE_OUTLINE, KELVRA_TITLE_OUTLINE_WIDTH, true);
  }
  kelvra_painter_frame(painter, 0, 0, 1.0);
}
