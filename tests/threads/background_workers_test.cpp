// SPDX-License-Identifier: GPL-3.0-or-later
// The editor's background workers with their threads, driven from the test's
// thread as the frame loop drives them: the poster worker, the band's strip
// cache, the preview's sound stream and the import worker. Each is asked,
// polled and torn down while its thread works. These also run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "editor/app.h"
#include "editor/history.h"
#include "editor/import.h"
#include "media/poster.h"
#include "media/sound_stream.h"
#include "media/strip_cache.h"
#include "project/project.h"
#include "test_util.h"

namespace {

using kelvra_test::TempDir;

std::string fixture(const char* name) { return std::string(KELVRA_FIXTURES) + "/" + name; }

template <typename Condition>
bool eventually(Condition done, int tenths = 200) {
  for (int i = 0; i < tenths * 10; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

const char* const kFiles[] = {"coded-with-sound.mp4", "tone-stereo.wav", "coded.webm", "size-333x187.png",
                              "chirp-stereo.wav", "cover.mp3"};

// Posters asked for over and over, their facts read, while the thread makes
// them; torn down with posters still pending.
TEST(BackgroundWorkers, PostersAskedAndTornDownWhileMade) {
  TempDir cache;
  for (int round = 0; round < 2; ++round) {
    PosterWorker* worker = kelvra_poster_create(cache.path().c_str());
    ASSERT_NE(worker, nullptr);
    uint64_t serial = 0;
    for (int pass = 0; pass < 30; ++pass) {
      for (const char* name : kFiles) {
        const std::string path = fixture(name);
        const uint8_t* pixels = nullptr;
        PosterFacts facts{};
        kelvra_poster_get(worker, path.c_str(), &pixels, nullptr, &facts);
        kelvra_poster_facts(worker, path.c_str(), &facts);
      }
      serial = std::max(serial, kelvra_poster_serial(worker));
      kelvra_poster_counts(worker);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (round == 0) {
      EXPECT_TRUE(eventually([&] { return kelvra_poster_counts(worker).pending == 0; }));
      EXPECT_GE(kelvra_poster_serial(worker), serial);
    }
    kelvra_poster_destroy(worker);  // the second round: mid-making
  }
}

// The band's strips looked up each frame while the thread decodes them; the
// cache torn down with a decode running.
TEST(BackgroundWorkers, StripsLookedUpWhileDecodedAndTornDown) {
  for (int round = 0; round < 2; ++round) {
    StripCache* cache = strip_cache_create();
    ASSERT_NE(cache, nullptr);
    const auto all_there = [&] {
      bool there = true;
      for (const char* name : kFiles) {
        const StripData* data = strip_cache_get(cache, fixture(name).c_str());
        if (data == nullptr) {
          there = false;
          continue;
        }
        strip_thumb_at(data, 0.5);
        strip_peak_between(data, 0.0, 1.0);
      }
      strip_cache_serial(cache);
      return there;
    };
    if (round == 0) EXPECT_TRUE(eventually(all_there));
    else all_there();
    strip_cache_destroy(cache);
  }
}

// The preview's sound: started, changed with every edit, taken block by
// block, stopped and started again, and destroyed while it mixes.
TEST(BackgroundWorkers, SoundStreamChangedAndTakenWhileItMixes) {
  TempDir media;
  for (const char* name : {"tone-stereo.wav", "chirp-stereo.wav"})
    ASSERT_EQ(::symlink(fixture(name).c_str(), media.file(name).c_str()), 0);
  auto project = std::make_unique<Project>();
  const std::string json = R"({"sources": [{"id": "t", "file": "tone-stereo.wav"}, {"id": "c", "file": "chirp-stereo.wav"}],
    "clips": [{"sourceId": "t", "out": 2, "video": false}, {"sourceId": "c", "out": 2, "at": 0.5, "video": false}]})";
  ASSERT_TRUE(kelvra_project_open_bytes(project.get(), json.data(), json.size()));
  SoundStream* stream = sound_stream_create();
  ASSERT_NE(stream, nullptr);
  sound_stream_start(stream, project.get(), media.path().c_str(), 0.0);
  int16_t block[SOUND_STREAM_FRAMES * 2];
  uint32_t taken = 0;
  for (int i = 0; i < 200; ++i) {
    if (i % 10 == 0) {
      project->clips[0].gain = 0.5 + (i % 20) * 0.01;
      if (sound_stream_differs(stream, project.get())) sound_stream_change(stream, project.get());
    }
    if (i == 100) {
      sound_stream_stop(stream);
      sound_stream_start(stream, project.get(), media.path().c_str(), 1.0);
    }
    double start = 0;
    while (sound_stream_ready(stream) > 0 && sound_stream_take(stream, block, &start)) ++taken;
    char message[128];
    sound_stream_message(stream, message);
    sound_stream_state(stream);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GT(taken, 10u);
  sound_stream_destroy(stream);
  kelvra_project_close(project.get());
}

// Files imported while the UI thread polls for their outcome and progress;
// then more imported and the worker torn down mid-copy.
TEST(BackgroundWorkers, ImportsPolledAndTornDownMidCopy) {
  TempDir media;
  TempDir outside;
  KelvraApp* app = kelvra_app_create();
  ASSERT_NE(app, nullptr);
  std::snprintf(app->media_folder, sizeof app->media_folder, "%s", media.path().c_str());
  for (int i = 0; i < 3; ++i) {
    const std::string copy = outside.file("take" + std::to_string(i) + ".wav");
    std::filesystem::copy_file(fixture("chirp-stereo.wav"), copy);
    kelvra_import_path(app, copy.c_str());
  }
  EXPECT_TRUE(eventually([&] {
    kelvra_import_poll(app);
    double fraction = 0;
    return !kelvra_import_busy(app, &fraction) && app->project.source_count == 3;
  }));
  for (int i = 3; i < 6; ++i) {
    const std::string copy = outside.file("take" + std::to_string(i) + ".wav");
    std::filesystem::copy_file(fixture("chirp-stereo.wav"), copy);
    kelvra_import_path(app, copy.c_str());
  }
  kelvra_import_poll(app);
  kelvra_import_destroy(app);
  kelvra_history_clear(app);
  kelvra_project_close(&app->project);
  kelvra_app_free(app);
}

}  // namespace
