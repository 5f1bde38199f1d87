#include "tcp_proxy.hpp"

#include "daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace testsupport {
namespace {

constexpr size_t kBufferCap = 256 * 1024;  // per direction; reading pauses when full
constexpr size_t kMaxRequestLine = 1024;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

void noDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Closing with a zero linger sends a reset instead of a FIN, as a broken link or
// a crashed host would look to the peer.
void closeAbruptly(int fd) {
  if (fd < 0) return;
  linger l{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close(fd);
}

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// One proxied connection: the client's socket, the one to the target, and
// the bytes read from one side and not yet written to the other.
struct TcpProxy::Pair {
  int client = -1;
  int server = -1;
  std::string toServer;
  std::string toClient;
  bool clientEof = false;  // the client sent FIN; pass it on once toServer is written
  bool serverEof = false;
  bool clientShut = false;  // FIN passed on to the client
  bool serverShut = false;
  bool stalled = false;
  bool dead = false;
  std::string requestLine;
  bool lineDone = false;

  void noteClientBytes(const char* data, size_t n) {
    for (size_t i = 0; i < n && !lineDone; ++i) {
      if (data[i] == '\r' || data[i] == '\n' || requestLine.size() >= kMaxRequestLine) {
        lineDone = true;
      } else {
        requestLine.push_back(data[i]);
      }
    }
  }
  bool known() const { return lineDone; }
};

TcpProxy::TcpProxy(uint16_t targetPort) : target_(targetPort) {
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || !openListener()) {
    ADD_FAILURE() << "the proxy could not listen: " << std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] { loop(); });
}

TcpProxy::~TcpProxy() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    const char c = 'q';
    [[maybe_unused]] ssize_t w = write(wake_[1], &c, 1);
    thread_.join();
  }
  for (auto& p : pairs_) closePair(*p, /*abrupt=*/false);
  pairs_.clear();
  if (listenFd_ >= 0) close(listenFd_);
  for (int fd : wake_)
    if (fd >= 0) close(fd);
}

bool TcpProxy::openListener() {
  // The port stays ours while refusing (see refuse), which takes a bind to an
  // explicit port: one bound to port 0 is given up when it stops listening.
  // The explicit bind may lose the port found free to another process; then
  // another is found.
  for (int attempt = 0; attempt < 20; ++attempt) {
    const uint16_t port = freePort();
    if (port == 0) return false;
    sockaddr_in addr = loopback(port);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    // Listening again needs it: the connections accepted earlier hold the port
    // too. A bound port is still never handed out to a bind to port 0.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 64) == 0) {
      port_ = port;
      listenFd_ = fd;
      return true;
    }
    close(fd);
  }
  return false;
}

TcpProxy::Filter TcpProxy::pathStartsWith(std::string prefix) {
  return [prefix = "GET " + std::move(prefix)](const std::string& line) { return startsWith(line, prefix); };
}

TcpProxy::Filter TcpProxy::lobbyOnly() {
  return [](const std::string& line) { return startsWith(line, "GET / ") || startsWith(line, "GET /?"); };
}

TcpProxy::Filter TcpProxy::roomsOnly() {
  return [](const std::string& line) {
    return startsWith(line, "GET /") && line.size() > 5 && line[5] != ' ' && line[5] != '?';
  };
}

void TcpProxy::run(std::function<void()> task) {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  const uint64_t mine = ++tasksQueued_;
  const char c = 't';
  [[maybe_unused]] ssize_t w = write(wake_[1], &c, 1);
  changed_.wait(lock, [&] { return tasksDone_ >= mine || stopped_; });
}

size_t TcpProxy::cut(const Filter& which) {
  size_t n = 0;
  run([&] {
    for (auto& p : pairs_) {
      if (p->dead || (which && !(p->known() && which(p->requestLine)))) continue;
      closePair(*p, /*abrupt=*/true);
      ++n;
    }
  });
  return n;
}

size_t TcpProxy::stall(const Filter& which) {
  size_t n = 0;
  run([&] {
    if (!which) stallNew_ = true;
    for (auto& p : pairs_) {
      if (p->dead || (which && !(p->known() && which(p->requestLine)))) continue;
      p->stalled = true;
      ++n;
    }
  });
  return n;
}

void TcpProxy::resume() {
  run([&] {
    stallNew_ = false;
    for (auto& p : pairs_) p->stalled = false;
  });
}

bool TcpProxy::refuse(bool on) {
  bool ok = true;
  run([&] {
    if (on == refusing_) return;
    if (on) {
      // A listening socket shut down stops listening (the kernel then refuses,
      // and a half-open queue is reset) but keeps its port, which is then given
      // to no other test meanwhile; listening again resumes on the same port.
      ok = shutdown(listenFd_, SHUT_RDWR) == 0;
      refusing_ = ok;
    } else {
      ok = listen(listenFd_, 64) == 0;
      refusing_ = !ok;
    }
  });
  return ok;
}

size_t TcpProxy::accepted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

size_t TcpProxy::openConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool TcpProxy::waitAccepted(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return accepted_ >= n; });
}

bool TcpProxy::waitOpenAtMost(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return open_ <= n; });
}

void TcpProxy::closePair(Pair& p, bool abrupt) {
  if (p.dead) return;
  p.dead = true;
  if (abrupt) {
    closeAbruptly(p.client);
    closeAbruptly(p.server);
  } else {
    if (p.client >= 0) close(p.client);
    if (p.server >= 0) close(p.server);
  }
  p.client = p.server = -1;
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
  changed_.notify_all();
}

void TcpProxy::acceptOne() {
  const int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return;
  // A blocking connect on loopback ends at once: accepted or refused.
  const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(target_);
  if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (server >= 0) close(server);
    closeAbruptly(client);
    std::lock_guard<std::mutex> lock(mutex_);
    ++accepted_;
    changed_.notify_all();
    return;
  }
  setNonBlocking(server);
  noDelay(server);
  noDelay(client);
  auto p = std::make_unique<Pair>();
  p->client = client;
  p->server = server;
  p->stalled = stallNew_;
  pairs_.push_back(std::move(p));
  std::lock_guard<std::mutex> lock(mutex_);
  ++accepted_;
  ++open_;
  changed_.notify_all();
}

void TcpProxy::loop() {
  std::vector<pollfd> fds;
  std::vector<Pair*> owners;  // the pair of each entry of fds past the first two
  char buf[16 * 1024];
  while (true) {
    fds.clear();
    owners.clear();
    fds.push_back({wake_[0], POLLIN, 0});
    // Left out while refusing: a socket shut down reports a hang-up at every poll.
    fds.push_back({refusing_ ? -1 : listenFd_, POLLIN, 0});
    for (auto& p : pairs_) {
      if (p->dead || p->stalled) continue;
      short ce = 0, se = 0;
      if (!p->clientEof && p->toServer.size() < kBufferCap) ce |= POLLIN;
      if (!p->toClient.empty()) ce |= POLLOUT;
      if (!p->serverEof && p->toClient.size() < kBufferCap) se |= POLLIN;
      if (!p->toServer.empty()) se |= POLLOUT;
      fds.push_back({p->client, ce, 0});
      owners.push_back(p.get());
      fds.push_back({p->server, se, 0});
      owners.push_back(p.get());
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      ADD_FAILURE() << "the proxy's poll failed: " << std::strerror(errno);
      // Nothing moves any more; let waiting control calls return.
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      changed_.notify_all();
      return;
    }

    if (fds[0].revents & POLLIN) {
      while (read(wake_[0], buf, sizeof buf) > 0) {
      }
      std::deque<std::function<void()>> tasks;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) return;
        tasks.swap(tasks_);
      }
      for (auto& t : tasks) t();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        tasksDone_ += tasks.size();
      }
      changed_.notify_all();
      // The tasks may have closed or stalled what the poll saw; look again.
      std::erase_if(pairs_, [](const auto& p) { return p->dead; });
      continue;
    }
    if (fds[1].revents & POLLIN) acceptOne();

    for (size_t i = 2; i < fds.size(); ++i) {
      Pair& p = *owners[i - 2];
      if (p.dead || fds[i].revents == 0) continue;
      const bool isClient = fds[i].fd == p.client;
      const int fd = fds[i].fd;
      const int otherFd = isClient ? p.server : p.client;
      std::string& inbound = isClient ? p.toServer : p.toClient;  // read from fd
      std::string& outbound = isClient ? p.toClient : p.toServer;  // written to fd
      bool& eof = isClient ? p.clientEof : p.serverEof;
      bool& otherShut = isClient ? p.serverShut : p.clientShut;
      const bool otherEof = isClient ? p.serverEof : p.clientEof;
      bool& shut = isClient ? p.clientShut : p.serverShut;

      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!eof) {
          const ssize_t n = recv(fd, buf, sizeof buf, 0);
          if (n > 0) {
            if (isClient) p.noteClientBytes(buf, static_cast<size_t>(n));
            inbound.append(buf, static_cast<size_t>(n));
          } else if (n == 0) {
            eof = true;
          } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // A reset on one side is passed on as a reset on the other.
            closePair(p, /*abrupt=*/true);
            continue;
          }
        } else if (fds[i].revents & (POLLERR | POLLHUP)) {
          // Gone for good after its FIN: nothing more can be written to it.
          closePair(p, /*abrupt=*/true);
          continue;
        }
      }
      if ((fds[i].revents & POLLOUT) && !outbound.empty()) {
        const ssize_t n = send(fd, outbound.data(), outbound.size(), MSG_NOSIGNAL);
        if (n > 0) {
          outbound.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          closePair(p, /*abrupt=*/true);
          continue;
        }
      }
      // A FIN travels on once everything before it has been written.
      if (eof && inbound.empty() && !otherShut) {
        shutdown(otherFd, SHUT_WR);
        otherShut = true;
      }
      if (otherEof && outbound.empty() && !shut) {
        shutdown(fd, SHUT_WR);
        shut = true;
      }
      if (p.clientShut && p.serverShut) closePair(p, /*abrupt=*/false);
    }
    std::erase_if(pairs_, [](const auto& p) { return p->dead; });
  }
}

}  // namespace testsupport
