// SPDX-License-Identifier: GPL-3.0-or-later
// kelvra-render: renders a project's canvases to MP4 and its mix to WAV
// without a window, through the same queue, workers, composer and encoder as
// the editor's Render tab. For scripts, servers and benchmarks.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/render.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "project/project.h"

namespace {

// Set only by on_signal and read by the main loop: a sig_atomic_t flag is the one thing the
// handler writes, and the loop notices it within one 100 ms sleep.
volatile std::sig_atomic_t g_interrupted = 0;

void on_signal(int) { g_interrupted = 1; }

constexpr char kUsage[] =
    "Usage: kelvra-render PROJECT.pjn [--canvas NAME]... [--wav] [--loudness TARGET|off]\n"
    "                     [--out DIR] [--media DIR]\n"
    "\n"
    "Renders a project without a window: one MP4 (H.264, 30 frames a second, AAC\n"
    "48 kHz stereo) per canvas, and with --wav the mix as a 16-bit 48 kHz WAV.\n"
    "\n"
    "  --canvas NAME  render this canvas (repeatable); \"open\" names every\n"
    "                 canvas open in the project. Without --canvas and\n"
    "                 without --wav, the open canvases are rendered\n"
    "  --wav          render the sound mix to WAV\n"
    "  --loudness TARGET|off\n"
    "                 bring the sound to TARGET LUFS (-40 to -5) with true\n"
    "                 peaks at most -1 dBTP: -14 suits YouTube, Instagram,\n"
    "                 LinkedIn and SoundCloud, -16 other destinations; off\n"
    "                 keeps the mix as it is. Default: the project's setting\n"
    "  --out DIR      write the files into DIR (default: the media folder)\n"
    "  --media DIR    read the project's media from DIR (default: the folder\n"
    "                 of PROJECT.pjn)\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Canvas names:";

// Prints the fixed text, then every canvas preset two to a line: even indices start a new indented
// line and odd ones follow after a comma, so presets 0 and 1 share a line, then 2 and 3.
void print_usage(FILE* out) {
  std::fputs(kUsage, out);
  for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i) {
    const CanvasPreset& preset = kelvra_canvases[i];
    std::fprintf(out, "%s %s (%u x %u)", i % 2 == 0 ? "\n " : ",", preset.key, preset.width, preset.height);
  }
  std::fputs("\n\nA progress line shows percent, frames a second and time left. The files\n"
             "written are printed when done. Ctrl+C (or SIGTERM, or a closed terminal)\n"
             "cancels and leaves no file behind.\n"
             "Exit status: 0 when every file was written, 1 when one failed or was\n"
             "cancelled, 2 for wrong arguments or a project that does not open.\n",
             out);
}

// Every argument or setup error goes to stderr with the same hint and yields exit status 2; pass
// an empty `argument` when the text stands alone.
int usage_error(const char* text, const char* argument) {
  std::fprintf(stderr, "kelvra-render: %s%s\nTry 'kelvra-render --help'.\n", text, argument);
  return 2;
}

// The preset with key or label `name` (either case); KELVRA_CANVAS_COUNT when none.
uint32_t canvas_named(const char* name) {
  // Returns the preset index, which parse uses as a bit position in Options::canvases; the first
  // match wins when a key of one preset equals a label of another.
  for (uint32_t i = 0; i < KELVRA_CANVAS_COUNT; ++i)
    if (strcasecmp(kelvra_canvases[i].key, name) == 0 || strcasecmp(kelvra_canvases[i].label, name) == 0) return i;
  return KELVRA_CANVAS_COUNT;
}

// Filled by parse from a zeroed Options: null strings mean the option was not given, and canvases
// is a bit mask with bit i for preset i.
struct Options {
  const char* project;
  const char* out;
  const char* media;
  uint32_t canvases;
  bool open_canvases;
  bool wav;
  bool set_loudness;
  // Only meaningful when set_loudness is true; main turns 0 into loudness_off on the project.
  double loudness;  // LUFS; 0 for off
};

// 0 when the arguments hold; otherwise the exit status (after --help, 0 too, with `done` set).
int parse(int argc, char** argv, Options* options, bool* done) {
  // Arguments are read in order, and the first error returns at once, so later arguments are not
  // checked.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Checked before a value is consumed, so "--out" as the last argument is an error instead of
    // reading past argv.
    const bool has_value = i + 1 < argc;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      print_usage(stdout);
      *done = true;
      return 0;
    } else if (std::strcmp(arg, "--version") == 0) {
      std::printf("kelvra-render %s\n", KELVRA_VERSION);
      *done = true;
      return 0;
    } else if (std::strcmp(arg, "--wav") == 0) {
      options->wav = true;
    } else if (std::strcmp(arg, "--loudness") == 0) {
      if (!has_value) return usage_error("missing value after ", arg);
      const char* value = argv[++i];
      if (!kelvra_loudness_parse(value, &options->loudness))
        return usage_error("--loudness takes off or a target from -40 to -5 LUFS: ", value);
      options->set_loudness = true;
    } else if (std::strcmp(arg, "--canvas") == 0 || std::strcmp(arg, "--out") == 0 ||
               std::strcmp(arg, "--media") == 0) {
      if (!has_value) return usage_error("missing value after ", arg);
      const char* value = argv[++i];
      // Only --canvas, --out and --media reach this branch, and their third characters 'c', 'o'
      // and 'm' tell them apart.
      if (arg[2] == 'c') {
        if (strcasecmp(value, "open") == 0) {
          options->open_canvases = true;
          // "open" is kept as a flag instead of a mask, because the open canvases are known only
          // after the project is loaded in main.
          continue;
        }
        const uint32_t canvas = canvas_named(value);
        if (canvas == KELVRA_CANVAS_COUNT) return usage_error("unknown canvas: ", value);
        options->canvases |= 1u << canvas;
      } else {
        (arg[2] == 'o' ? options->out : options->media) = value;
      }
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage_error("unknown option: ", arg);
    } else if (options->project != nullptr) {
      return usage_error("more than one project: ", arg);
    } else {
      options->project = arg;
    }
  }
  if (options->project == nullptr) return usage_error("no project given", "");
  return 0;
}

// A folder as a full path that fits the program's path buffers.
bool folder_path(const char* folder, char* out) {
  // realpath with a null buffer allocates the result, which must be freed; it fails when the
  // folder does not exist.
  char* resolved = realpath(folder, nullptr);
  if (resolved == nullptr) return false;
  // Strictly less than KELVRA_PATH_SIZE leaves room for the terminator; a longer path is refused,
  // not truncated.
  const bool fits = std::strlen(resolved) < KELVRA_PATH_SIZE;
  if (fits) std::snprintf(out, KELVRA_PATH_SIZE, "%s", resolved);
  std::free(resolved);
  return fits;
}

bool project_folder(const char* project, char* out) {
  char folder[4096];
  std::snprintf(folder, sizeof folder, "%s", project);
  char* slash = std::strrchr(folder, '/');
  if (slash == nullptr) return folder_path(".", out);
  *(slash == folder ? slash + 1 : slash) = '\0';
  return folder_path(folder, out);
}

// The progress of all jobs: percent, pictures a second, seconds left.
void show_progress(const RenderRow* rows, uint64_t count, double seconds, uint64_t started_ms, bool terminal,
                   int* last_shown, double* shown_fraction) {
  double done = 0;
  double pictures = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // A row that ended, however it ended, counts as done: the line never goes back.
    const double fraction = rows[i].state >= RENDER_READY ? 1.0 : rows[i].progress;
    done += fraction;
    // WAV rows add to the percent but not to the picture count. With a 10 s timeline, a video row
    // at half progress adds 5 * RENDER_FPS pictures.
    if (!rows[i].is_wav) pictures += fraction * seconds * RENDER_FPS;
  }
  // Taking the maximum with the last shown value keeps the percent from dropping when a row's
  // progress is reported lower. Example: one video row at 0.5 and one finished WAV row give (0.5 +
  // 1) / 2 = 0.75.
  const double fraction = std::max(count > 0 ? done / static_cast<double>(count) : 0, *shown_fraction);
  *shown_fraction = fraction;
  const double elapsed = static_cast<double>(ui_time_ms() - started_ms) / 1000.0;
  const double fps = elapsed > 0 ? pictures / elapsed : 0;
  // Time left assumes a steady rate: 30 s elapsed at 0.75 gives 30 * 0.25 / 0.75 = 10 s; below
  // 0.1% the estimate is shown as 0.
  const double left = fraction > 0.001 ? elapsed * (1 - fraction) / fraction : 0;
  const int percent = static_cast<int>(fraction * 100);
  // A terminal gets one line rewritten in place with '\r'; a pipe or file gets a new line only
  // when the percent enters a new tens band.
  if (terminal) {
    std::fprintf(stderr, "\r%3d%%  %6.1f fps  %4.0fs left ", percent, fps, left);
  } else if (percent / 10 != *last_shown / 10) {
    std::fprintf(stderr, "%d%%  %.1f fps  %.0fs left\n", percent, fps, left);
  }
  *last_shown = percent;
}

// Polls until every worker has been joined and its row brought up to date.
void collect_all(RenderQueue* queue) {
  for (bool running = true; running;) {
    render_queue_poll(queue);
    running = false;
    // A job whose thread is still non-null has not been joined by render_queue_poll yet.
    for (uint64_t i = 0; i < queue->job_count; ++i) running |= queue->jobs[i].thread != nullptr;
    if (running) ui_sleep_ms(20);
  }
}

}  // namespace

// What one run holds: the project, its media folder and the queue.
struct Run {
  Project project;
  char media_folder[KELVRA_PATH_SIZE];
  RenderQueue* queue;
};

int main(int argc, char** argv) {
  Options options{};
  bool done = false;
  const int parsed = parse(argc, argv, &options, &done);
  if (parsed != 0 || done) return parsed;
  if (options.canvases == 0 && !options.wav) options.open_canvases = true;

  // Zeroed allocation: media_folder and queue start empty and null, and project is zeroed before
  // it is opened.
  Run* run = static_cast<Run*>(std::calloc(1, sizeof(Run)));
  if (run == nullptr) return usage_error("out of memory", "");
  Project& project = run->project;
  // --media is resolved as given; without it, the folder holding the project file is used.
  const bool media_ok = options.media != nullptr ? folder_path(options.media, run->media_folder)
                                                 : project_folder(options.project, run->media_folder);
  if (!media_ok) {
    std::free(run);
    if (options.media != nullptr) return usage_error("cannot use the media folder ", options.media);
    return usage_error("cannot use the media folder of ", options.project);
  }
  char why[120];
  if (!kelvra_project_open_why(&project, options.project, why, sizeof why)) {
    std::fprintf(stderr, "kelvra-render: not a project this program can open: %s (%s)\nTry 'kelvra-render --help'.\n",
                 options.project, why);
    std::free(run);
    return 2;
  }
  // Lost clips are reported but do not stop the render.
  if (const uint64_t lost = kelvra_project_lost_clips(&project); lost > 0) {
    char text[160];
    kelvra_lost_clips_text(lost, text, sizeof text);
    std::fprintf(stderr, "kelvra-render: %s\n", text);
  }
  if (options.set_loudness) {
    project.loudness_off = options.loudness == 0.0;
    project.loudness_target = options.loudness;
  }
  const double seconds = project.timeline_end;
  int status = 0;
  if (!render_length_ok(seconds)) {
    std::fprintf(stderr, "kelvra-render: the timeline of %s is %s; nothing to render.\n", options.project,
                 seconds > 0 ? "longer than four hours" : "empty");
    // Status 2 skips queuing and the progress loop, but the queue is still created below and
    // destroyed at the end.
    status = 2;
  }
  run->queue = kelvra_render_create();
  RenderQueue* queue = run->queue;
  if (status == 0 && queue == nullptr) status = usage_error("out of memory", "");
  // queue->output_folder is set only here; when it stays empty, the files go to the media folder.
  if (status == 0 && options.out != nullptr) {
    const uint32_t state = sys_folder_state(options.out);
    if (state == SYS_FOLDER_MISSING) status = usage_error("no such folder for --out: ", options.out);
    else if (state == SYS_FOLDER_NOT_A_FOLDER) status = usage_error("--out names a file, not a folder: ", options.out);
    else if (!folder_path(options.out, queue->output_folder))
      status = usage_error("cannot write into ", options.out);
  }
  // Explicit --canvas bits and the project's open canvases are combined, so naming one twice
  // renders it once.
  const uint32_t canvases = options.canvases | (options.open_canvases ? kelvra_canvas_mask(&project) : 0);
  // An untitled project's files are named after the project file.
  char name[KELVRA_NAME_SIZE] = "";
  const char* slash = std::strrchr(options.project, '/');
  // "%.200s" caps the copied name at 200 characters whatever KELVRA_NAME_SIZE is.
  std::snprintf(name, sizeof name, "%.200s", slash != nullptr ? slash + 1 : options.project);
  // "show.pjn" becomes "show", while a name starting with a dot, such as ".pjn", is left whole.
  if (char* dot = std::strrchr(name, '.'); dot != nullptr && dot != name) *dot = '\0';
  const RenderRequest pictures{&project, run->media_folder, canvases, false, 0, 0, name};
  const RenderRequest mix{&project, run->media_folder, 0, true, 0, 0, name};
  // The pictures batch is queued before the mix; if it fails, the mix is not queued.
  if (status == 0 && ((canvases != 0 && !render_queue_batch(queue, &pictures)) ||
                      (options.wav && !render_queue_batch(queue, &mix))))
    status = usage_error("could not queue the renders", "");

  struct sigaction action{};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  // A closed terminal (SIGHUP) cancels as Ctrl+C and SIGTERM do; writes to
  // a terminal or pipe that went fail instead of ending the program.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // With SIGPIPE ignored, a write to a closed pipe returns an error instead of killing the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  const bool terminal = isatty(STDERR_FILENO) != 0;
  const uint64_t started_ms = ui_time_ms();
  RenderRow rows[RENDER_MAX_JOBS];
  // Starting at -10 makes the first non-terminal report print: -10 / 10 is -1, which differs from
  // 0 / 10.
  int shown = -10;
  double shown_fraction = 0;
  // Polling every 100 ms; the loop ends when no row is below RENDER_READY, on a signal, or at once
  // when setup failed.
  while (status == 0 && !g_interrupted) {
    render_queue_poll(queue);
    const uint64_t count = render_queue_rows(queue, rows);
    bool running = false;
    for (uint64_t i = 0; i < count; ++i) running |= rows[i].state < RENDER_READY;
    show_progress(rows, count, seconds, started_ms, terminal, &shown, &shown_fraction);
    if (!running) break;
    ui_sleep_ms(100);
  }
  if (terminal && status == 0) std::fputc('\n', stderr);
  // Chosen after the loop so both the cancel and report paths build paths against the same folder.
  const char* folder = queue != nullptr && queue->output_folder[0] != '\0' ? queue->output_folder : run->media_folder;
  if (g_interrupted && status == 0) {
    // Stop every job (each running one removes its partial file), then remove
    // what this run had already finished: a cancelled render leaves nothing.
    for (uint64_t i = 0; i < queue->job_count; ++i) render_queue_cancel(queue, i);
    // Waits for every cancelled worker to be joined before any file is removed, so a finishing job
    // cannot write after its unlink.
    collect_all(queue);
    for (uint64_t i = 0; i < queue->job_count; ++i) {
      char path[KELVRA_PATH_SIZE];
      // Only rows that reached RENDER_READY have a finished file to remove.
      if (queue->jobs[i].row.state == RENDER_READY && kelvra_path(folder, queue->jobs[i].row.file_name, path))
        unlink(path);
    }
    std::fprintf(stderr, "kelvra-render: cancelled; no file was written.\n");
    status = 1;
  }
  if (status == 0) {
    // A job may have ended since the last poll: its row holds its outcome
    // and message only once collected.
    collect_all(queue);
    // Rows are read again after collect_all, so each one holds its final state and message.
    const uint64_t count = render_queue_rows(queue, rows);
    for (uint64_t i = 0; i < count; ++i) {
      char title[100];
      kelvra_render_row_title(&rows[i], title, sizeof title);
      if (rows[i].state == RENDER_READY) {
        // Written paths go to stdout and everything else to stderr, so a script can capture just
        // the list of files.
        std::printf("%s/%s\n", folder, rows[i].file_name);
        char figures[100];
        kelvra_render_row_loudness(&rows[i], figures, sizeof figures);
        if (figures[0] != '\0') std::fprintf(stderr, "%s: %s\n", rows[i].file_name, figures);
      } else {
        // A row's own message is preferred; without one, the label of its state is printed, and
        // any row not ready makes the exit status 1.
        std::fprintf(stderr, "kelvra-render: %s: %s\n", title,
                     rows[i].message[0] != '\0' ? rows[i].message : kelvra_render_state_label(rows[i].state));
        status = 1;
      }
    }
  }
  // Reached on every path after the project opened, including setup failures and cancellation.
  kelvra_render_destroy(queue);
  kelvra_project_close(&project);
  std::free(run);
  return status;
}
