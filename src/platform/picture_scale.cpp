// SPDX-License-Identifier: GPL-3.0-or-later
// Bilinear scaling in two passes: a source row is filtered across into
// 16-bit sums (a * (128 - wx) + b * wx per channel, at most 32640), kept while
// target rows still need it, and each target row blends its two filtered rows
// ((h0 * (128 - wy) + h1 * wy) >> 14): the same products, in the same 16.16
// positions, as the painter's bilinear filter, computed once a source row
// (enlarging, several target rows share it; reducing, a plane's rows mostly
// serve one).
#include "platform/picture_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr int kWeightBits = 7;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// The first target pixel's source position and the step between pixels, in 16.16.
struct Walk {
  int64_t start;
  int64_t step;
};

Walk walk(int32_t first, double origin, double scale) {
  const double step = 65536.0 / scale;
  return Walk{static_cast<int64_t>(std::llround(((first + 0.5 - origin) / scale - 0.5) * 65536.0)),
              static_cast<int64_t>(std::llround(step))};
}

int32_t weight_of(int64_t position) { return static_cast<int32_t>((position >> (16 - kWeightBits)) & (kWeightOne - 1)); }

// One source row filtered across for `count` target columns: column i
// blends the pixels at `pairs[i]` and the one after it by the 16-bit weights
// `weights[i]` (four of 128 - wx, then four of wx).
void filter_row(const uint8_t* row, const uint32_t* pairs, const uint16_t* weights, uint32_t count, uint16_t* out) {
#if defined(__x86_64__)
  const __m128i zero = _mm_setzero_si128();
  for (uint32_t i = 0; i < count; ++i) {
    const __m128i pair = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + pairs[i])), zero);
    const __m128i products =
        _mm_mullo_epi16(pair, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * static_cast<size_t>(i))));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * static_cast<size_t>(i)),
                     _mm_add_epi16(products, _mm_srli_si128(products, 8)));
  }
#else
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* a = row + pairs[i];
    const uint16_t* w = weights + 8 * static_cast<size_t>(i);
    for (int c = 0; c < 4; ++c) out[4 * static_cast<size_t>(i) + c] = static_cast<uint16_t>(a[c] * w[c] + a[4 + c] * w[4 + c]);
  }
#endif
}

#if defined(__x86_64__)

// The blend's two weights, (128 - weight, weight), in every 32-bit lane.
inline __m128i blend_weights(int32_t weight) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(weight) << 16 |
                                             static_cast<uint32_t>(kWeightOne - weight)));
}

// 16 blended values from two filtered rows, as bytes.
inline __m128i blend16(const uint16_t* top, const uint16_t* bottom, __m128i weights) {
  const auto eight = [&](size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at));
    const __m128i low = _mm_srli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), weights), 2 * kWeightBits);
    const __m128i high = _mm_srli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), weights), 2 * kWeightBits);
    return _mm_packs_epi32(low, high);
  };
  return _mm_packus_epi16(eight(0), eight(8));
}

#endif

// A target row of `count` pixels from two filtered rows; the fourth byte of every pixel is 255.
void blend_rows(const uint16_t* top, const uint16_t* bottom, int32_t weight, uint32_t count, uint8_t* out) {
  const int32_t inverse = kWeightOne - weight;
  uint32_t i = 0;
#if defined(__x86_64__)
  const __m128i weights = blend_weights(weight);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  for (; i + 4 <= count; i += 4) {
    const size_t at = 4 * static_cast<size_t>(i);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_or_si128(blend16(top + at, bottom + at, weights), opaque));
  }
#endif
  for (; i < count; ++i) {
    for (int c = 0; c < 3; ++c) {
      const size_t at = 4 * static_cast<size_t>(i) + c;
      out[at] = static_cast<uint8_t>((top[at] * inverse + bottom[at] * weight) >> (2 * kWeightBits));
    }
    out[4 * static_cast<size_t>(i) + 3] = 255;
  }
}

bool grow(PictureScaleRows* rows, uint32_t pixels) {
  if (rows->capacity >= pixels && rows->rows != nullptr) return true;
  // Two filtered rows, then each column's pair offset and its eight weights.
  const size_t bytes = static_cast<size_t>(pixels) * (2 * 4 * sizeof(uint16_t) + sizeof(uint32_t) + 8 * sizeof(uint16_t));
  void* grown = std::realloc(rows->rows, bytes);
  if (grown == nullptr) return false;
  rows->rows = static_cast<uint16_t*>(grown);
  rows->capacity = pixels;
  return true;
}

// The pair of neighbouring pixels (first, first + 1) a sample at `index` +
// `weight` / 128 blends, and its weight on the second: padded edges repeat
// the end pixel, which a pair holding it with all the weight on it gives.
void pair_of(int64_t index, int32_t weight, uint32_t size, int32_t* first, int32_t* second_weight) {
  if (index < 0) {
    *first = 0;
    *second_weight = 0;
  } else if (index >= static_cast<int64_t>(size) - 1) {
    *first = static_cast<int32_t>(size) - 2;
    *second_weight = kWeightOne;
  } else {
    *first = static_cast<int32_t>(index);
    *second_weight = weight;
  }
}

}  // namespace

namespace {

// Target rows [y0, y1) of a picture `height` rows high drawn from `top`,
// `scale` times its size: each source row a target row needs is filtered
// once into one of two slots (`filter(source row, slot)`), and each target
// row blends its two (`blend(y, upper, lower, weight)`).
template <typename Filter, typename Blend>
void scale_rows(uint32_t height, int32_t y0, int32_t y1, double top, double scale, uint16_t* const filtered[2],
                Filter filter, Blend blend) {
  // The source row each filtered row holds; -1 for none.
  int32_t held[2] = {-1, -1};
  const Walk down = walk(y0, top, scale);
  for (int32_t y = y0; y < y1; ++y) {
    const int64_t position = down.start + down.step * (y - y0);
    int32_t first = 0;
    int32_t weight = 0;
    pair_of(position >> 16, weight_of(position), height, &first, &weight);
    const int32_t need[2] = {first, first + 1};
    const uint16_t* use[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k)
      for (int slot = 0; slot < 2; ++slot)
        if (held[slot] == need[k]) use[k] = filtered[slot];
    for (int k = 0; k < 2; ++k) {
      if (use[k] != nullptr) continue;
      // The slot that does not hold the other row this target row needs.
      const int slot = use[1 - k] == filtered[0] ? 1 : 0;
      filter(need[k], filtered[slot]);
      held[slot] = need[k];
      use[k] = filtered[slot];
    }
    blend(y, use[0], use[1], weight);
  }
}

}  // namespace

bool picture_scale_bilinear(const uint8_t* picture, uint32_t width, uint32_t height, uint32_t stride,
                            uint8_t* target, uint32_t target_stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                            double left, double top, double scale, PictureScaleRows* rows) {
  if (x1 <= x0 || y1 <= y0) return true;
  if (width < 2 || height < 2) return false;
  const uint32_t count = static_cast<uint32_t>(x1 - x0);
  if (!grow(rows, count)) return false;
  uint16_t* const filtered[2] = {rows->rows, rows->rows + 4 * static_cast<size_t>(rows->capacity)};
  uint16_t* weights = rows->rows + 8 * static_cast<size_t>(rows->capacity);
  auto* pairs = reinterpret_cast<uint32_t*>(weights + 8 * static_cast<size_t>(rows->capacity));

  const Walk across = walk(x0, left, scale);
  for (uint32_t i = 0; i < count; ++i) {
    const int64_t position = across.start + across.step * i;
    int32_t first = 0;
    int32_t weight = 0;
    pair_of(position >> 16, weight_of(position), width, &first, &weight);  // >> 16: floor, also left of the picture
    pairs[i] = 4 * static_cast<uint32_t>(first);
    for (int c = 0; c < 4; ++c) {
      weights[8 * static_cast<size_t>(i) + c] = static_cast<uint16_t>(kWeightOne - weight);
      weights[8 * static_cast<size_t>(i) + 4 + c] = static_cast<uint16_t>(weight);
    }
  }
  scale_rows(
      height, y0, y1, top, scale, filtered,
      [&](int32_t row, uint16_t* out) { filter_row(picture + static_cast<size_t>(row) * stride, pairs, weights, count, out); },
      [&](int32_t y, const uint16_t* upper, const uint16_t* lower, int32_t weight) {
        blend_rows(upper, lower, weight, count, target + static_cast<size_t>(y) * target_stride + 4 * static_cast<size_t>(x0));
      });
  return true;
}

namespace {

// Eight lanes of a plane's filtered row (lanes are the bytes of the target
// pixels' channels) read their two samples from 16 bytes of the source row
// at `base`, or from 32 where a reduction spreads them further: shuffle
// masks, one a 16 bytes, pick each lane's first and second byte as a 16-bit
// value (a mask's byte of 0x80 gives zero, so the two halves' picks are or'ed).
struct LaneGroup {
  uint32_t base;
  uint8_t first[2][16];
  uint8_t second[2][16];
};

// The plane scaler's working memory, carved from one block: two filtered
// rows, each lane's first byte and weight on the second, the lane groups.
struct PlaneTables {
  uint16_t* filtered[2];
  uint32_t* offsets;
  uint16_t* weights;
  LaneGroup* groups;
};

PlaneTables plane_tables(PlaneScaleRows* rows, uint32_t padded) {
  PlaneTables tables{};
  uint8_t* at = rows->memory;
  tables.filtered[0] = reinterpret_cast<uint16_t*>(at);
  tables.filtered[1] = tables.filtered[0] + padded;
  tables.weights = tables.filtered[1] + padded;
  tables.offsets = reinterpret_cast<uint32_t*>(tables.weights + padded);
  tables.groups = reinterpret_cast<LaneGroup*>(tables.offsets + padded);
  return tables;
}

uint64_t plane_bytes(uint32_t padded) {
  return static_cast<uint64_t>(padded) * (3 * sizeof(uint16_t) + sizeof(uint32_t)) +
         static_cast<uint64_t>(padded / 8) * sizeof(LaneGroup);
}

// Lanes [0, lanes) of a filtered row, one at a time.
void filter_lanes(const uint8_t* row, const uint32_t* offsets, const uint16_t* weights, uint32_t lanes,
                  uint32_t channels, uint16_t* out) {
  for (uint32_t l = 0; l < lanes; ++l) {
    const uint8_t* a = row + offsets[l];
    out[l] = static_cast<uint16_t>(a[0] * (kWeightOne - weights[l]) + a[channels] * weights[l]);
  }
}

#if defined(__x86_64__)

#define KELVRA_SSSE3 __attribute__((target("ssse3")))

KELVRA_SSSE3 void filter_groups(const uint8_t* row, const LaneGroup* groups, const uint16_t* weights, uint32_t count,
                                uint16_t* out) {
  const __m128i one = _mm_set1_epi16(kWeightOne);
  for (uint32_t g = 0; g < count; ++g) {
    const LaneGroup& group = groups[g];
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + group.base));
    const __m128i a = _mm_shuffle_epi8(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.first[0])));
    const __m128i b = _mm_shuffle_epi8(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(group.second[0])));
    const __m128i weight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * static_cast<size_t>(g)));
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(one, weight)), _mm_mullo_epi16(b, weight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * static_cast<size_t>(g)), sum);
  }
}

// Eight lanes' bytes as 16-bit values from the two halves of a group's 32 bytes.
KELVRA_SSSE3 inline __m128i pick(__m128i low, __m128i high, const uint8_t (*masks)[16]) {
  return _mm_or_si128(_mm_shuffle_epi8(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[0]))),
                      _mm_shuffle_epi8(high, _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks[1]))));
}

// The same from groups of 32 bytes.
KELVRA_SSSE3 void filter_wide_groups(const uint8_t* row, const LaneGroup* groups, const uint16_t* weights,
                                     uint32_t count, uint16_t* out) {
  const __m128i one = _mm_set1_epi16(kWeightOne);
  for (uint32_t g = 0; g < count; ++g) {
    const LaneGroup& group = groups[g];
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + group.base));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + group.base + 16));
    const __m128i a = pick(low, high, group.first);
    const __m128i b = pick(low, high, group.second);
    const __m128i weight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + 8 * static_cast<size_t>(g)));
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(one, weight)), _mm_mullo_epi16(b, weight));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * static_cast<size_t>(g)), sum);
  }
}

#undef KELVRA_SSSE3

bool have_ssse3() {
  static const bool have = __builtin_cpu_supports("ssse3");
  return have;
}

// Fills the lane groups' bases and masks for groups reading `span` (16 or
// 32) bytes of a row `row_bytes` long; false where a group's lanes reach
// further apart.
bool group_lanes(const PlaneTables& tables, uint32_t padded, uint32_t channels, uint32_t row_bytes, uint32_t span) {
  for (uint32_t g = 0; g < padded / 8; ++g) {
    LaneGroup& group = tables.groups[g];
    group.base = std::min(tables.offsets[8 * g], row_bytes - span);
    for (uint32_t j = 0; j < 8; ++j) {
      if (tables.offsets[8 * g + j] < group.base) return false;
      const uint32_t picks[2] = {tables.offsets[8 * g + j] - group.base, tables.offsets[8 * g + j] - group.base + channels};
      uint8_t(*masks[2])[16] = {group.first, group.second};
      for (int k = 0; k < 2; ++k) {
        if (picks[k] >= span) return false;
        // The low byte from the half holding it, zero from the other; the high byte zero.
        masks[k][0][2 * j] = picks[k] < 16 ? static_cast<uint8_t>(picks[k]) : 0x80;
        masks[k][1][2 * j] = picks[k] >= 16 ? static_cast<uint8_t>(picks[k] - 16) : 0x80;
        masks[k][0][2 * j + 1] = 0x80;
        masks[k][1][2 * j + 1] = 0x80;
      }
    }
  }
  return true;
}

#endif

// A target row's `count` bytes from two filtered rows.
void blend_lanes(const uint16_t* top, const uint16_t* bottom, int32_t weight, uint32_t count, uint8_t* out) {
  const int32_t inverse = kWeightOne - weight;
  uint32_t i = 0;
#if defined(__x86_64__)
  const __m128i weights = blend_weights(weight);
  for (; i + 16 <= count; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), blend16(top + i, bottom + i, weights));
#endif
  for (; i < count; ++i) out[i] = static_cast<uint8_t>((top[i] * inverse + bottom[i] * weight) >> (2 * kWeightBits));
}

}  // namespace

bool picture_scale_plane(const uint8_t* plane, uint32_t width, uint32_t height, uint32_t stride, uint32_t channels,
                         uint8_t* target, uint32_t target_stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                         double left, double top, double scale, PlaneScaleRows* rows) {
  if (x1 <= x0 || y1 <= y0) return true;
  if (width < 2 || height < 2 || channels < 1 || channels > 2 || !(scale > 0.0)) return false;
  const uint32_t lanes = static_cast<uint32_t>(x1 - x0) * channels;
  const uint32_t padded = (lanes + 7) / 8 * 8;
  const uint64_t bytes = plane_bytes(padded);
  if (rows->capacity < bytes || rows->memory == nullptr) {
    void* grown = std::realloc(rows->memory, bytes);
    if (grown == nullptr) return false;
    rows->memory = static_cast<uint8_t*>(grown);
    rows->capacity = bytes;
  }
  const PlaneTables tables = plane_tables(rows, padded);
  const Walk across = walk(x0, left, scale);
  for (uint32_t l = 0; l < padded; ++l) {
    // Lanes past the last repeat it, so that whole groups read inside the row.
    const uint32_t lane = std::min(l, lanes - 1);
    const int64_t position = across.start + across.step * (lane / channels);
    int32_t first = 0;
    int32_t weight = 0;
    pair_of(position >> 16, weight_of(position), width, &first, &weight);
    tables.offsets[l] = static_cast<uint32_t>(first) * channels + lane % channels;
    tables.weights[l] = static_cast<uint16_t>(weight);
  }
  // Each group's bytes start at its first lane's first byte, or end at the
  // row's end. Enlarging, eight lanes never reach further apart than 16
  // bytes; a reduction to a quarter or more stays within 32, and a smaller
  // one is filtered a lane at a time.
  const uint32_t row_bytes = width * channels;
  uint32_t span = 0;  // bytes a group reads; 0 for lane at a time
#if defined(__x86_64__)
  if (have_ssse3()) {
    for (const uint32_t bytes : {16u, 32u}) {
      if (row_bytes >= bytes && group_lanes(tables, padded, channels, row_bytes, bytes)) {
        span = bytes;
        break;
      }
    }
  }
#endif
  scale_rows(
      height, y0, y1, top, scale, tables.filtered,
      [&](int32_t row, uint16_t* out) {
        const uint8_t* source = plane + static_cast<size_t>(row) * stride;
#if defined(__x86_64__)
        if (span == 16) {
          filter_groups(source, tables.groups, tables.weights, padded / 8, out);
          return;
        }
        if (span == 32) {
          filter_wide_groups(source, tables.groups, tables.weights, padded / 8, out);
          return;
        }
#endif
        filter_lanes(source, tables.offsets, tables.weights, lanes, channels, out);
      },
      [&](int32_t y, const uint16_t* upper, const uint16_t* lower, int32_t weight) {
        blend_lanes(upper, lower, weight, lanes,
                    target + static_cast<size_t>(y) * target_stride + static_cast<size_t>(x0) * channels);
      });
  return true;
}

void picture_scale_plane_free(PlaneScaleRows* rows) {
  std::free(rows->memory);
  *rows = PlaneScaleRows{};
}

void picture_scale_free(PictureScaleRows* rows) {
  std::free(rows->rows);
  *rows = PictureScaleRows{};
}
