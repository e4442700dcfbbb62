// SPDX-License-Identifier: GPL-3.0-or-later
// Snapping on the band: where a dragged clip edge, a moved clip or a title's
// edge lands. The points are the beats of the score and the edges of the
// other clips. An edge of a clip on the same lane wins over a beat that is
// nearer: closing up to a neighbour matters more, since a gap between two
// clips shows the black canvas. And a gap under one exported frame to a
// neighbour on the lane is never left: it could only flash black.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "editor/app.h"
#include "editor/editor.h"
#include "project/timeline_map.h"

namespace {

constexpr double kSnapPixels = 8.0;  // as far as an edge snaps
constexpr double kFrame = 1.0 / 30;  // one exported picture

// A point an edge may snap to, ranked: 0 a neighbour's edge on the same lane, 1 anything else.
struct Candidate {
  double point;
  double distance;
  uint32_t rank;
  bool found;
};

void consider(Candidate* best, double edge, double point, uint32_t rank, double reach) {
  const double distance = std::fabs(point - edge);
  if (point < 0 || distance > reach) return;
  if (!best->found || rank < best->rank || (rank == best->rank && distance < best->distance))
    *best = Candidate{point, distance, rank, true};
}

// The best point for `edge` of `clip` (on `lane`) within `reach` seconds.
Candidate nearest(const Project& project, const Clip* clip, uint32_t lane, double edge, double reach) {
  Candidate best{};
  const double beat = 60.0 / kelvra_score_bpm(&project.score);
  consider(&best, edge, std::round(edge / beat) * beat, 1, reach);
  for (uint64_t i = 0; i < project.clip_count; ++i) {
    const Clip& other = project.clips[i];
    if (&other == clip) continue;
    const uint32_t rank = other.lane == lane ? 0 : 1;
    consider(&best, edge, other.at, rank, reach);
    consider(&best, edge, other.at + kelvra_clip_length(&other), rank, reach);
  }
  return best;
}

}  // namespace

double kelvra_snap_edge(KelvraApp* app, const Clip* clip, double edge) {
  const Candidate best =
      nearest(app->project, clip, clip != nullptr ? clip->lane : UINT32_MAX, edge, kSnapPixels / app->pixels_per_second);
  if (!best.found) return edge;
  app->snap_time = best.point;
  return best.point;
}

void kelvra_snap_clip(KelvraApp* app, Clip* clip) {
  const double length = kelvra_clip_length(clip);
  const double reach = kSnapPixels / app->pixels_per_second;
  Candidate best{};
  double shift = 0;
  for (const double edge : {clip->at, clip->at + length}) {
    const Candidate found = nearest(app->project, clip, clip->lane, edge, reach);
    if (!found.found || clip->at + (found.point - edge) < 0) continue;
    if (!best.found || found.rank < best.rank || (found.rank == best.rank && found.distance < best.distance)) {
      best = found;
      shift = found.point - edge;
    }
  }
  if (!best.found) return;
  clip->at = std::max(clip->at + shift, 0.0);
  app->snap_time = best.point;
}

bool kelvra_close_small_gap(const Project* project, Clip* clip) {
  const double length = kelvra_clip_length(clip);
  for (uint64_t i = 0; i < project->clip_count; ++i) {
    const Clip& other = project->clips[i];
    if (&other == clip || other.lane != clip->lane) continue;
    const double other_end = other.at + kelvra_clip_length(&other);
    const double before = clip->at - other_end;  // gap after a neighbour that ends first
    if (before > 1e-9 && before < kFrame) {
      clip->at = other_end;
      return true;
    }
    const double after = other.at - (clip->at + length);  // gap before a neighbour that starts later
    if (after > 1e-9 && after < kFrame && clip->at + after >= 0) {
      clip->at += after;
      return true;
    }
  }
  return false;
}

double kelvra_gap_edge(const Project* project, const Clip* clip, double edge) {
  for (uint64_t i = 0; i < project->clip_count; ++i) {
    const Clip& other = project->clips[i];
    if (&other == clip || other.lane != clip->lane) continue;
    for (const double point : {other.at, other.at + kelvra_clip_length(&other)}) {
      const double distance = std::fabs(point - edge);
      if (distance > 1e-9 && distance < kFrame) return point;
    }
  }
  return edge;
}
