// Start-up of the real client: from starting the process to its first frame
// on screen. Each iteration runs `gomoku --time-first-frame`, which quits once
// that frame is presented and prints how long it took since main() began;
// the time measured here also covers loading the program and its libraries.
//
// With a display (DISPLAY or WAYLAND_DISPLAY, e.g. under xvfb-run) the window
// is real; without one SDL's dummy video driver stands in.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene_env.hpp"

extern char** environ;

namespace {

struct Run {
  bool ok = false;
  double toLineMs = 0;  // process start to the printed line
  double inMainMs = 0;  // what the client reports from main()
};

Run StartOnce(const std::string& configDir) {
  Run run;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {GOMOKU_CLIENT_PATH, "--time-first-frame", "--config-dir", configDir,
                                   "--geo-url", "http://127.0.0.1:9/"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, GOMOKU_CLIENT_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return run;
  }
  std::string text;
  char buf[256];
  for (;;) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, std::size_t(n));
    if (text.find('\n') != std::string::npos) break;
  }
  const auto t1 = std::chrono::steady_clock::now();
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.toLineMs = std::chrono::duration<double, std::milli>(t1 - t0).count();
  run.ok = std::sscanf(text.c_str(), "first frame %lf ms", &run.inMainMs) == 1 && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  return run;
}

void StartupToFirstFrame(benchmark::State& state) {
  benchenv::ScratchHome home;
  if (!getenv("DISPLAY") && !getenv("WAYLAND_DISPLAY")) setenv("SDL_VIDEODRIVER", "dummy", 0);
  const std::string config = home.dir() + "/config";
  StartOnce(config);  // the first run writes the preference file and warms the file cache
  double inMain = 0;
  int failures = 0;
  for (auto _ : state) {
    const Run r = StartOnce(config);
    if (!r.ok) ++failures;
    inMain += r.inMainMs;
    state.SetIterationTime(r.toLineMs / 1000.0);
  }
  if (failures) state.SkipWithError("the client did not report its first frame");
  state.counters["in_main_ms"] = inMain / double(state.iterations());
}
BENCHMARK(StartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15)->Repetitions(1);

}  // namespace
