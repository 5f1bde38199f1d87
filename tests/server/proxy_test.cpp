// The test proxy in front of a real server: it forwards both ways, passes a
// clean close on, and cuts, stalls and refuses as told.
#include <thread>

#include "server_fixture.hpp"
#include "tcp_proxy.hpp"

namespace servertest {
namespace {

using testsupport::TcpProxy;

class ProxyTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a proxy
    // that is not listening.
    proxy = std::make_unique<TcpProxy>(port());
    ASSERT_TRUE(proxy->listening());
  }
  std::unique_ptr<TcpProxy> proxy;
};

TEST_F(ProxyTest, ForwardsLobbyAndRoomAndCutsOnlyThePickedConnection) {
  auto solo = seat(proxy->port(), "SinglePlayerRoom", singleCreate(1, 0, false));
  ASSERT_TRUE(solo);
  // Seating one player takes two connections through the proxy, one to the lobby and one to the
  // room.
  EXPECT_EQ(proxy->accepted(), 2u);
  EXPECT_EQ(proxy->openConnections(), 2u);

  // The filter matches one of the two open connections, so the count is 1 and the lobby connection
  // is left for the checks below.
  EXPECT_EQ(proxy->cut(TcpProxy::roomsOnly()), 1u);
  EXPECT_TRUE(solo->room.waitClosed(2s)) << "the client side of a cut connection is reset";
  EXPECT_TRUE(proxy->waitOpenAtMost(1));
  // The server saw its side go too.
  bool noticed = false;
  // The server logs the loss in its own time, so the log is polled up to 100 times, 20 ms apart,
  // for about two seconds.
  for (int i = 0; i < 100 && !noticed; ++i) {
    noticed = server.log().find("player 1 lost the connection") != std::string::npos;
    if (!noticed) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(noticed) << server.log();

  auto rooms = solo->lobby.list();
  EXPECT_TRUE(rooms) << "the lobby connection was not picked and still answers";

  // Without a filter everything still open is cut, which by now is just the lobby connection.
  EXPECT_EQ(proxy->cut(), 1u);
  EXPECT_FALSE(solo->lobby.list("MultiPlayerRoom", 2s));
  EXPECT_TRUE(proxy->waitOpenAtMost(0));
}

TEST_F(ProxyTest, PassesTheServersCloseCodeOn) {
  RoomClient room;
  // Connecting straight to a room path skips the lobby, so the refusal and the close code both
  // have to come back over this one connection.
  ASSERT_TRUE(room.connectRaw(proxy->port(), "/nosuchroom?clientId=abc"));
  EXPECT_TRUE(room.waitClosed(3s));
  ASSERT_EQ(room.roomErrors().size(), 1u);
  EXPECT_EQ(room.roomErrors()[0], "join_request_fail");
  EXPECT_EQ(room.ws().closeCode(), 1008) << "a clean close travels through unchanged";
  EXPECT_TRUE(proxy->waitOpenAtMost(0));
}

TEST_F(ProxyTest, StalledBytesArriveAfterResume) {
  LobbyClient lobby;
  ASSERT_TRUE(lobby.connect(proxy->port()));
  EXPECT_EQ(proxy->stall(TcpProxy::lobbyOnly()), 1u);
  // Sending the frame by hand separates the request from the wait for its reply; id 7 coming back
  // later shows that this request was delayed, not lost.
  ASSERT_TRUE(lobby.ws().send(proto::encodeFrame(proto::RoomListRequestFrame{7, "MultiPlayerRoom"})));
  EXPECT_FALSE(lobby.next(300ms)) << "nothing moves while stalled";
  EXPECT_TRUE(lobby.ws().isOpen());
  proxy->resume();
  auto f = lobby.next(3s);
  ASSERT_TRUE(f);
  auto* list = std::get_if<proto::RoomListFrame>(&*f);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->requestId, 7u);

  // Stalling everything holds back connections opened afterwards too.
  proxy->stall();
  LobbyClient late;
  EXPECT_FALSE(late.connect(proxy->port(), 300ms));
  proxy->resume();
  EXPECT_TRUE(late.connect(proxy->port()));
}

TEST_F(ProxyTest, RefusesNewConnectionsUntilToldOtherwiseAndKeepsOpenOnes) {
  LobbyClient first;
  ASSERT_TRUE(first.connect(proxy->port()));
  ASSERT_TRUE(proxy->refuse(true));
  LobbyClient refused;
  EXPECT_FALSE(refused.connect(proxy->port(), 1s));
  EXPECT_TRUE(first.list()) << "an open connection is untouched";
  ASSERT_TRUE(proxy->refuse(false));
  LobbyClient again;
  EXPECT_TRUE(again.connect(proxy->port()));
  // The two are `first` and `again`; the refused attempt does not count as accepted.
  EXPECT_EQ(proxy->accepted(), 2u);
}

}  // namespace
}  // namespace servertest
