// The WebSocket transport against a scripted server on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "net_test_util.hpp"
#include "room/transport.hpp"
#include "ws_test_server.hpp"

namespace {

using room::Socket;
using room::SocketEvent;
using Kind = SocketEvent::Kind;

std::string wsUrl(uint16_t port, const std::string& host = "127.0.0.1") {
  return "ws://" + host + ":" + std::to_string(port);
}

// Polls until an event of `kind` arrives; the events before it go to `seen`.
std::optional<SocketEvent> waitFor(Socket& s, Kind kind, std::vector<SocketEvent>* seen = nullptr) {
  // Stays empty if the wait runs out, so callers assert on the result. Events behind the one found
  // stay in the socket's queue for a later poll().
  std::optional<SocketEvent> found;
  testnet::pumpUntil(nullptr, [&] {
    // Takes everything queued in one go before pausing again. No receive step is passed, since
    // poll() itself takes the events.
    while (auto e = s.poll()) {
      if (e->kind == kind) {
        found = std::move(e);
        return true;
      }
      if (seen) seen->push_back(std::move(*e));
    }
    return false;
  });
  return found;
}

TEST(Transport, SendsMadeWhileConnectingGoOutInOrderOnceOpen) {
  // Declared before the transport, so it is destroyed after it and the sockets close while the
  // server is still there.
  testnet::Server server;
  room::Transport transport;
  auto socket = transport.open(wsUrl(server.port()) + "/lobby");
  // open() returns before the connection is made, so the sends below are issued without waiting
  // for the handshake.
  ASSERT_EQ(socket->status(), Socket::Status::Connecting);
  // A burst far longer than one write: a second write in flight would corrupt the stream.
  for (int i = 0; i < 200; ++i) socket->send("m" + std::to_string(i));
  auto peer = server.nextPeer();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->target(), "/lobby");
  // Stops at the first mismatch, since one lost message would make all later ones differ too. The
  // messages arrive although nothing has been polled yet, so sending does not depend on the main
  // thread taking events.
  for (int i = 0; i < 200; ++i) ASSERT_EQ(peer->next(), "m" + std::to_string(i));
  ASSERT_TRUE(waitFor(*socket, Kind::Open));
  EXPECT_TRUE(socket->everOpened());
}

TEST(Transport, ReceivedMessagesAndTheCloseAreQueuedInArrivalOrder) {
  testnet::Server server;
  room::Transport transport;
  auto socket = transport.open(wsUrl(server.port()));
  auto peer = server.nextPeer();
  ASSERT_TRUE(peer);
  peer->send("a");
  peer->send("b");
  peer->close(4001);
  std::vector<SocketEvent> seen;
  auto close = waitFor(*socket, Kind::Close, &seen);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->closeCode, 4001);
  // The open event and both messages must come before the close. A close that overtook them would
  // leave `seen` shorter.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, Kind::Open);
  EXPECT_EQ(seen[1].data, "a");
  EXPECT_EQ(seen[2].data, "b");
  EXPECT_EQ(socket->status(), Socket::Status::Closed);
  socket->send("late");  // dropped without harm
  // The close is the last event of a socket, and the late send does not queue an error after it.
  EXPECT_FALSE(socket->poll());
}

// The hook that wakes an idle main loop: once per queued event, and the
// event is there to be taken when the woken thread looks.
TEST(Transport, EachQueuedEventCallsTheHookOnceItCanBeTaken) {
  testnet::Server server;
  // The hook runs on a thread other than the waiting one, so the mutex guards `calls`. These
  // locals are captured by reference and declared before the transport, so they outlive its use of
  // the hook.
  std::mutex mutex;
  std::condition_variable called;
  std::size_t calls = 0;
  room::TransportOptions options;
  options.onEvent = [&] {
    std::lock_guard lock(mutex);
    ++calls;
    called.notify_all();
  };
  room::Transport transport(options);
  auto socket = transport.open(wsUrl(server.port()));
  auto peer = server.nextPeer();
  ASSERT_TRUE(peer);
  peer->send("a");
  peer->send("b");
  peer->close(4001);
  std::vector<Kind> kinds;
  for (std::size_t taken = 0; taken < 4; ++taken) {
    {
      // The lock is released before poll(), so the hook is not held up while the test takes the
      // event.
      std::unique_lock lock(mutex);
      // With two events taken, this waits for the third call, and the poll after it must find an
      // event. A hook called before its event was queued would make that poll fail.
      ASSERT_TRUE(called.wait_for(lock, std::chrono::seconds(10), [&] { return calls > taken; }));
    }
    auto e = socket->poll();
    ASSERT_TRUE(e) << "woken for event " << taken + 1 << " but nothing to take";
    kinds.push_back(e->kind);
  }
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Open, Kind::Message, Kind::Message, Kind::Close}));
  EXPECT_FALSE(socket->poll());
  std::lock_guard lock(mutex);
  // Four events, four calls: an extra call would wake the main loop for nothing.
  EXPECT_EQ(calls, 4u);
}

TEST(Transport, PingsAreAnsweredWhileTheMainThreadTakesNothing) {
  testnet::Server server;
  room::Transport transport;
  auto socket = transport.open(wsUrl(server.port()));
  auto peer = server.nextPeer();
  ASSERT_TRUE(peer);
  // Left in the queue on purpose, so the pings are answered with an event still waiting.
  peer->send("unread");
  // Servers drop a client that misses pings; answering must not wait for poll().
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(peer->pingAndWaitPong());
}

TEST(Transport, OwnCloseEndsWithANormalCloseAndNoError) {
  testnet::Server server;
  room::Transport transport;
  auto socket = transport.open(wsUrl(server.port()));
  auto peer = server.nextPeer();
  ASSERT_TRUE(peer);
  // Waits for the open first, so that close() ends a live connection. Closing earlier would
  // abandon the attempt instead, as a later test shows.
  ASSERT_TRUE(waitFor(*socket, Kind::Open));
  // Sent just before the close, so it still has to be written out first; the peer reads it below.
  socket->send("last words");
  socket->close();
  std::vector<SocketEvent> seen;
  auto close = waitFor(*socket, Kind::Close, &seen);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->closeCode, 1000);
  for (auto& e : seen) EXPECT_NE(e.kind, Kind::Error) << e.data;
  EXPECT_EQ(peer->next(), "last words");
  EXPECT_TRUE(peer->waitClosed());
}

// The address is a function of the port because the cases are listed before any server exists; the
// test body starts the server and passes its port in.
struct FailureCase {
  const char* name;
  std::function<std::string(uint16_t port)> url;
  testnet::ServerOptions server;
  room::TransportOptions transport;
  const char* errorFragment;
};

class TransportFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(TransportFailure, ReportsAnErrorThenAClose) {
  const FailureCase& c = GetParam();
  testnet::Server server(c.server);
  room::Transport transport(c.transport);
  auto socket = transport.open(c.url(server.port()));
  std::vector<SocketEvent> seen;
  auto close = waitFor(*socket, Kind::Close, &seen);
  ASSERT_TRUE(close);
  // 1006 is the WebSocket code for a connection that ended without a close frame, which holds for
  // an attempt that never got through.
  EXPECT_EQ(close->closeCode, 1006);
  ASSERT_FALSE(seen.empty());
  // The error must come directly before the close, so an owner knows the reason by the time it
  // handles the close.
  EXPECT_EQ(seen.back().kind, Kind::Error);
  EXPECT_NE(seen.back().data.find(c.errorFragment), std::string::npos) << seen.back().data;
  EXPECT_EQ(socket->status(), Socket::Status::Closed);
}

testnet::ServerOptions refusingWith(std::string reply, std::chrono::milliseconds delay = {}) {
  testnet::ServerOptions o;
  // The reply is captured by value, since the server calls this long after the function has
  // returned. The target is ignored, so every connection is refused.
  o.refuse = [reply](const std::string&) { return reply; };
  o.refuseDelay = delay;
  return o;
}

room::TransportOptions connectTimeout(std::chrono::milliseconds t) {
  room::TransportOptions o;
  o.connectTimeout = t;
  return o;
}

// Lets a short-lived server pick a port and then closes it, so that a connection attempt there is
// refused.
uint16_t unusedPort() {
  testnet::Server probe;
  return probe.port();  // free again once the probe is gone
}

// The cases fail at successive stages: reading the address, connecting, the HTTP upgrade, and the
// time limit. In the last one the reply is held back for 20 s while the limit is 300 ms, so the
// limit ends the attempt.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransportFailure,
    ::testing::Values(
        FailureCase{"MalformedAddress", [](uint16_t) { return std::string("http://x"); }, {}, {}, "malformed"},
        FailureCase{"HostWithSpace", [](uint16_t) { return std::string("ws://a b:1"); }, {}, {}, "malformed"},
        FailureCase{"Refused", [](uint16_t) { return wsUrl(unusedPort()); }, {}, {}, "connect failed"},
        FailureCase{"UpgradeDeclined", [](uint16_t p) { return wsUrl(p); },
                    refusingWith("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"), {}, "HTTP 401"},
        FailureCase{"MalformedStatusLine", [](uint16_t p) { return wsUrl(p); }, refusingWith("NONSENSE\r\n\r\n"),
                    {}, "upgrade failed"},
        FailureCase{"UpgradeNeverAnswered", [](uint16_t p) { return wsUrl(p); },
                    refusingWith("HTTP/1.1 500 Late\r\n\r\n", std::chrono::seconds(20)),
                    connectTimeout(std::chrono::milliseconds(300)), "timed out"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Transport, CloseWhileConnectingAbandonsTheAttemptQuietly) {
  // The reply is held back for 20 s, so the socket is still in its upgrade when close() is called.
  testnet::Server server(refusingWith("HTTP/1.1 500 Late\r\n\r\n", std::chrono::seconds(20)));
  room::Transport transport;
  auto socket = transport.open(wsUrl(server.port()));
  socket->send("never sent");
  socket->close();
  std::vector<SocketEvent> seen;
  auto close = waitFor(*socket, Kind::Close, &seen);
  ASSERT_TRUE(close);
  EXPECT_TRUE(seen.empty());  // no open, no error: the owner asked for it
  EXPECT_FALSE(socket->everOpened());
}

TEST(Transport, AMessageOverTheSizeLimitDropsTheConnection) {
  testnet::Server server;
  room::TransportOptions options;
  // The message sent below has 4096 bytes, four times this limit. It must end in an error and a
  // close, never in a shortened message.
  options.maxMessageSize = 1024;
  room::Transport transport(options);
  auto socket = transport.open(wsUrl(server.port()));
  auto peer = server.nextPeer();
  ASSERT_TRUE(peer);
  peer->send(std::string(4096, 'x'));
  std::vector<SocketEvent> seen;
  ASSERT_TRUE(waitFor(*socket, Kind::Close, &seen));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().kind, Kind::Error);
  for (auto& e : seen) EXPECT_NE(e.kind, Kind::Message);
}

TEST(Transport, AFloodBeyondTheQueueBoundDropsThePeerInsteadOfGrowing) {
  testnet::Server server;
  room::TransportOptions options;
  options.maxQueuedEvents = 8;
  room::Transport transport(options);
  auto socket = transport.open(wsUrl(server.port()));
  auto peer = server.nextPeer();
  ASSERT_TRUE(peer);
  // Twenty messages against a bound of 8, with nothing polled until the socket is closed, so the
  // queue has to overflow.
  for (int i = 0; i < 20; ++i) peer->send("x");
  ASSERT_TRUE(testnet::pumpUntil(nullptr, [&] { return socket->status() == Socket::Status::Closed; }));
  std::vector<SocketEvent> seen;
  auto close = waitFor(*socket, Kind::Close, &seen);
  ASSERT_TRUE(close);
  // What the flooding peer sent is dropped with it: its close does not wait
  // behind a full queue of messages.
  size_t messages = 0;
  // The comparison adds 1 for a message and 0 for any other event.
  for (auto& e : seen) messages += e.kind == Kind::Message;
  EXPECT_EQ(messages, 0u);
  EXPECT_EQ(seen.back().kind, Kind::Error);
  EXPECT_NE(seen.back().data.find("receive queue full"), std::string::npos);
}

TEST(Transport, ShutdownWithOpenAndConnectingSocketsIsClean) {
  testnet::Server server;
  // Declared outside the block, so these handles are still held when the transport is destroyed at
  // its end.
  std::shared_ptr<Socket> open, connecting;
  std::shared_ptr<testnet::Peer> peer;
  {
    room::Transport transport;
    open = transport.open(wsUrl(server.port()));
    peer = server.nextPeer();
    ASSERT_TRUE(peer);
    ASSERT_TRUE(waitFor(*open, Kind::Open));
    // Nothing listens on this port, and the transport is destroyed right away, whether or not the
    // refusal has come in yet.
    connecting = transport.open(wsUrl(unusedPort()));
  }
  // Handles outliving their transport stay safe to use.
  open->send("after");
  open->close();
  // The peer sees its connection end because the transport took its sockets down with it, not
  // because of the calls just above.
  EXPECT_TRUE(peer->waitClosed());
}

// ---- TLS

struct TlsCase {
  // The URL always names localhost, so `certHost` decides whether the certificate fits the host
  // and `trusted` whether its issuer is accepted.
  const char* name;
  bool trusted;
  const char* certHost;
  bool opens;
};

class TransportTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TransportTls, VerifiesThePeerAgainstTrustedRootsAndTheHostName) {
  const TlsCase& c = GetParam();
  auto cert = testnet::makeSelfSignedCert(c.certHost);
  testnet::ServerOptions serverOptions;
  serverOptions.tls = true;
  serverOptions.certPem = cert.certPem;
  serverOptions.keyPem = cert.keyPem;
  testnet::Server server(serverOptions);
  room::TransportOptions options;
  // A self-signed certificate is its own issuer, so adding it as a root is enough to make it
  // trusted.
  if (c.trusted) options.extraTrustedRootsPem = cert.certPem;
  room::Transport transport(options);
  auto socket = transport.open("wss://localhost:" + std::to_string(server.port()) + "/secure");
  if (c.opens) {
    ASSERT_TRUE(waitFor(*socket, Kind::Open));
    socket->send("over tls");
    auto peer = server.nextPeer();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->target(), "/secure");
    EXPECT_EQ(peer->next(), "over tls");
  } else {
    std::vector<SocketEvent> seen;
    ASSERT_TRUE(waitFor(*socket, Kind::Close, &seen));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, Kind::Error);
    // The failure comes in the TLS handshake, before any WebSocket upgrade is sent, so the socket
    // never counts as opened.
    EXPECT_NE(seen.back().data.find("TLS handshake failed"), std::string::npos) << seen.back().data;
    EXPECT_FALSE(socket->everOpened());
  }
}

// Each failing case has only one thing wrong, so neither check can hide that the other is missing.
INSTANTIATE_TEST_SUITE_P(Cases, TransportTls,
                         ::testing::Values(TlsCase{"TrustedRootAndMatchingName", true, "localhost", true},
                                           TlsCase{"UntrustedCertificate", false, "localhost", false},
                                           TlsCase{"TrustedRootForAnotherName", true, "other.example", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
