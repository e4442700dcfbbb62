// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding speed beside the ffmpeg tool on the same files, in one run:
// sequential 1080p30 H.264 to BGRX pictures, a seek to a random time in a
// file with a 2-second group of pictures, and a whole 5-minute AAC source to
// 16-bit PCM with its peaks. The files are made with the ffmpeg tool on first use.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "media/video.h"
#include "media/wave.h"
#include "platform/media.h"

namespace {

// Times decoding in this code beside the ffmpeg command-line tool on the same files. `video_1080`
// and `audio_5min` each hold their path in a function-local static, so `made` runs ffmpeg at most
// once per process and only when the file is missing or empty. `media_folder` makes the folder,
// relative to the working directory, before either file is written. The benchmarks then open those
// paths: a reader copying every picture into one buffer, a decoder seeking at random, and a
// whole-file audio decode, each set against an ffmpeg run timed by `seconds_of`.
const std::string& media_folder() {
  static const std::string folder = [] {
    std::string f = "build/bench-media";
    std::system(("mkdir -p " + f).c_str());
    return f;
  }();
  return folder;
}

// Makes `name` in the bench folder with the ffmpeg arguments, once.
std::string made(const std::string& name, const std::string& arguments) {
  const std::string path = media_folder() + "/" + name;
  struct stat info;
  // A zero-byte file counts as missing and is made again.
  if (stat(path.c_str(), &info) != 0 || info.st_size == 0) {
    const std::string command = "ffmpeg -hide_banner -loglevel error -y " + arguments + " '" + path + "'";
    // A failed ffmpeg run aborts the whole binary, so no benchmark ever times a missing file.
    if (std::system(command.c_str()) != 0) std::abort();
  }
  return path;
}

const std::string& video_1080() {
  // `-g 60` at 30 fps puts a key picture every 2 s, and 20 s at 30 fps gives 600 pictures, the
  // count `BM_Sequential1080p_FfmpegTool` uses.
  static const std::string path =
      made("sequence-1080p30.mp4", "-f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20 -c:v libx264 "
                                   "-preset veryfast -b:v 8M -pix_fmt yuv420p -g 60");
  return path;
}

const std::string& audio_5min() {
  static const std::string path = made("five-minutes.m4a", "-f lavfi -i sine=frequency=220:duration=300:sample_rate=48000 "
                                                           "-ac 2 -c:a aac -b:a 192k");
  return path;
}

double seconds_of(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Sequential1080p_Kelvra(benchmark::State& state) {
  const std::string& path = video_1080();
  // One 1920 x 1080 picture at 4 bytes a pixel; each copied row is 1920 * 4 = 7680 bytes apart.
  std::vector<uint8_t> pixels(1920 * 1080 * 4);
  int64_t pictures = 0;
  for (auto _ : state) {
    MediaReader* reader = nullptr;
    if (media_reader_open(&reader, path.c_str(), MEDIA_VIDEO) != MEDIA_OK) state.SkipWithError("open failed");
    for (;;) {
      MediaSample sample;
      // Reading stops on an error as well as at the end of the stream.
      if (media_reader_read(reader, &sample) != MEDIA_OK || sample.end_of_stream) break;
      media_reader_copy_picture(reader, pixels.data(), 1920 * 4);
      ++pictures;
    }
    media_reader_close(reader);
  }
  // `pictures` adds up over all iterations, and `kIsRate` divides it by the total time, which
  // gives pictures per second.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sequential1080p_Kelvra)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sequential1080p_FfmpegTool(benchmark::State& state) {
  const std::string command = "ffmpeg -hide_banner -loglevel error -i '" + video_1080() + "' -pix_fmt bgra -f null -";
  // Each iteration's time is the whole ffmpeg process, including its start-up.
  for (auto _ : state) state.SetIterationTime(seconds_of(command));
  // 600 pictures per run times the iteration count, over the summed manual times.
  state.counters["fps"] = benchmark::Counter(600.0 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Sequential1080p_FfmpegTool)->Unit(benchmark::kMillisecond)->UseManualTime();

// Each iteration seeks to 20 random times at least 1 s apart and takes the
// picture there; the counter is the median of the 20 latencies.
void BM_RandomSeek1080p(benchmark::State& state) {
  VideoDecoder decoder{};
  if (!video_decode_open(&decoder, video_1080().c_str())) state.SkipWithError("open failed");
  std::mt19937 random(7);
  std::vector<double> latencies;
  double last = 0;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      double target;
      // A target is drawn again until it lies at least 1 s from the previous one; for example,
      // after 5.3 a draw of 5.8 is rejected. The first target is at least 1.0, because `last`
      // starts at 0.
      do {
        target = std::uniform_real_distribution<double>(0, 19.9)(random);
      } while (std::abs(target - last) < 1.0);
      last = target;
      const auto start = std::chrono::steady_clock::now();
      if (!video_decode_frame(&decoder, target)) state.SkipWithError("decode failed");
      // Latencies pile up across all 10 iterations, giving 200 samples.
      latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::sort(latencies.begin(), latencies.end());
  // With 200 sorted samples this reads index 100, and the p90 below reads index 180.
  state.counters["median_ms"] = latencies[latencies.size() / 2];
  state.counters["p90_ms"] = latencies[latencies.size() * 9 / 10];
  video_decode_close(&decoder);
}
BENCHMARK(BM_RandomSeek1080p)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_Audio5min_Kelvra(benchmark::State& state) {
  const std::string& path = audio_5min();
  for (auto _ : state) {
    WavePcm pcm{};
    uint16_t peaks[WAVE_PEAKS] = {};
    double duration = 0;
    if (!audio_wave_decode(nullptr, 0, path.c_str(), peaks, &pcm, &duration, 268435456)) state.SkipWithError("failed");
    if (pcm.samples == nullptr) state.SkipWithError("no samples kept");
    // The decoded samples belong to the caller and are freed on each iteration.
    std::free(pcm.samples);
  }
}
BENCHMARK(BM_Audio5min_Kelvra)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Audio5min_FfmpegTool(benchmark::State& state) {
  // Only decodes to 16-bit PCM and discards it; no peaks are made, unlike the decode it is
  // compared with.
  const std::string command = "ffmpeg -hide_banner -loglevel error -i '" + audio_5min() + "' -f s16le - > /dev/null";
  for (auto _ : state) state.SetIterationTime(seconds_of(command));
}
BENCHMARK(BM_Audio5min_FfmpegTool)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
