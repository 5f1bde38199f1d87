/*
 * Starts the server binary, learns its port from the first line on its stdout, and stops, kills or
 * restarts it for a test. The constructor asks for port 0 and remembers the port reported; Restart
 * passes that number back to start(). Between runs a PortHold keeps the port, taken once the old
 * process is reaped and released just before the next fork. Arguments, log file and data folder
 * stay the same across restarts, so a restarted server is pointed at the same data.
 */
#include "server_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {
namespace {

std::string tempLogPath() {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/gomoku-server-XXXXXX";
  // mkstemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  const int fd = mkstemp(buf.data());
  if (fd >= 0) close(fd);
  return buf.data();
}

// Waits for the child to end, up to the limit; true with *status when it did.
bool waitFor(pid_t pid, int* status, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    // 0 means the child still runs, and a negative result that there is no such child to wait for.
    // Asking before looking at the clock gives even a zero limit one check.
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

ServerProcess::ServerProcess(std::vector<std::string> extraArgs) : extraArgs_(std::move(extraArgs)) {
  logPath_ = tempLogPath();
  // Each server keeps its leaderboard in its own folder, so tests running at
  // the same time never share one.
  auto named = std::find(extraArgs_.begin(), extraArgs_.end(), "--data-dir");
  if (named != extraArgs_.end() && named + 1 != extraArgs_.end()) {
    dataDir_ = *(named + 1);
  } else {
    // The log name is already unique, so the folder is too: a log ending in gomoku-server-a1B2c3
    // gives gomoku-server-a1B2c3.data.
    dataDir_ = logPath_ + ".data";
    ownDataDir_ = true;
    // Stored with the other arguments, so that Restart passes the same folder again.
    extraArgs_.push_back("--data-dir");
    extraArgs_.push_back(dataDir_);
  }
  // A fatal assertion cannot be used in a constructor, so the failure is recorded and the test
  // goes on with running() false.
  if (!start(0)) ADD_FAILURE() << "gomoku-server did not start; its log:\n" << log();
}

ServerProcess::~ServerProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    // Wait for the end before removing the folder, as a live server could still write to it.
    waitFor(pid_, &status, std::chrono::seconds(5));
  }
  if (stdoutFd_ >= 0) close(stdoutFd_);
  if (!logPath_.empty()) unlink(logPath_.c_str());
  std::error_code ignored;
  // A folder named by the test is left alone. The error_code overload keeps a failed removal from
  // throwing out of the destructor.
  if (ownDataDir_) std::filesystem::remove_all(dataDir_, ignored);
}

bool ServerProcess::start(uint16_t port) {
  int out[2];
  if (pipe(out) != 0) return false;
  hold_.release();
  // No web files unless a test asks: a browser build lying in the tree must
  // not change what plain HTTP gets.
  std::vector<std::string> args{GOMOKU_SERVER_PATH, "--host", "127.0.0.1", "--port", std::to_string(port),
                                "--web-root", "none"};
  args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
  const pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive a crashed test
    // Append mode keeps the output of earlier runs in the log after a restart.
    const int logFd = open(logPath_.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    dup2(out[1], STDOUT_FILENO);
    if (logFd >= 0) dup2(logFd, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // While the parent kept its own write end open, a child that died early would never give end of
  // file, and the loop below would wait its full 10 s.
  close(out[1]);
  pid_ = pid;
  // Stays open after the line is read, since a server writing to a stdout with no reader would get
  // SIGPIPE.
  stdoutFd_ = out[0];

  // The one line "listening on <host>:<port>".
  std::string line;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (line.find('\n') == std::string::npos) {
    // The limit covers the whole line: each poll gets what is left of the 10 s, however many
    // pieces the text arrives in.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{stdoutFd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[256];
    const ssize_t n = read(stdoutFd_, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  const std::string prefix = "listening on 127.0.0.1:";
  // Also catches the timeout and an early exit, where the text is empty or cut short.
  if (line.rfind(prefix, 0) != 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitFor(pid_, &status, std::chrono::seconds(5));
    pid_ = -1;
    return false;
  }
  port_ = static_cast<uint16_t>(std::stoi(line.substr(prefix.size())));
  return true;
}

bool ServerProcess::Stop() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGTERM);
  int status = 0;
  bool clean = waitFor(pid_, &status, std::chrono::seconds(5));
  if (!clean) {
    kill(pid_, SIGKILL);
    waitFor(pid_, &status, std::chrono::seconds(5));
  }
  pid_ = -1;
  hold_.take(port_);
  if (stdoutFd_ >= 0) close(stdoutFd_);
  stdoutFd_ = -1;
  // After the SIGKILL fallback clean stays false, so a server that had to be forced never counts
  // as a proper exit.
  return clean && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ServerProcess::Kill() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGKILL);
  int status = 0;
  const bool ended = waitFor(pid_, &status, std::chrono::seconds(5));
  pid_ = -1;
  hold_.take(port_);
  if (stdoutFd_ >= 0) close(stdoutFd_);
  stdoutFd_ = -1;
  // A server that had already crashed or exited by itself reports that earlier end here, which
  // gives false.
  return ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool ServerProcess::Restart() {
  if (pid_ > 0) Stop();
  // The port may linger for a moment after the old process; try a few times.
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The first try gives up the held port and later ones go without it. The pauses between 20
    // tries add up to 2 s, on top of the time each start takes.
    if (start(port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string ServerProcess::log() const {
  std::ifstream in(logPath_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
