// Bad input from the network: every bad frame is answered or dropped, and
// nothing reaches another connection or room.
#include <string>

#include "server/asio.hpp"
#include "server_fixture.hpp"

namespace servertest {
namespace {

using nlohmann::json;

// Checks that bad input on one connection leaves the others alone. In each test startBystanders
// seats two players in a running match, the test then misbehaves on a lobby, room or raw TCP
// connection, and expectBystandersPlayOn finally shows that a move still crosses that match. The
// order matters, since the closing check uses the alice and bob set up at the start. Bob never
// replies, so a test makes that closing check once.
class HostileTest : public ServerTest {
 protected:
  // A match in progress in its own room, to show it is not harmed.
  void startBystanders() {
    alice = seat(port(), "MultiPlayerRoom", multiCreate("Bystanders", "", 1));
    ASSERT_TRUE(alice);
    bob = seat(port(), alice->roomId, multiJoin());
    ASSERT_TRUE(bob);
    ASSERT_TRUE(alice->room.ready());
    ASSERT_TRUE(bob->room.ready());
    ASSERT_TRUE(alice->room.waitFor("changeTurnEvent"));
  }
  void expectBystandersPlayOn(int x, int y) {
    ASSERT_TRUE(alice->room.move(x, y, 1));
    auto r = bob->room.waitFor("updateMoveEvent");
    if (!r) {
      // A bare timeout says little, so the failure lists the reports Bob did receive, his state
      // errors and the server's log.
      std::string seen;
      for (const Report& k : bob->room.skipped()) seen += k.event + " ";
      for (const std::string& e : bob->room.stateErrors()) seen += "[state error: " + e + "] ";
      FAIL() << "the opponent saw no move; it saw: " << seen << "\nthe server's log:\n" << server.log();
    }
    // The whole body is compared, so an extra or missing field fails as well as a wrong value.
    EXPECT_EQ(r->body, (json{{"id", alice->id()}, {"x", x}, {"y", y}, {"pieceType", 1}}));
  }

  // Both are null until startBystanders seats them.
  std::unique_ptr<Player> alice;
  std::unique_ptr<Player> bob;
};

std::string encodeArray(proto::Array items) { return proto::encode(proto::Value(std::move(items))); }

TEST_F(HostileTest, BadLobbyFramesAreAnsweredWithBadRequestAndTheLobbyKeepsWorking) {
  startBystanders();
  LobbyClient c;
  ASSERT_TRUE(c.connect(port()));
  struct Case {
    const char* what;
    std::string bytes;
    // Only the text frame case has to override this.
    bool binary = true;
  };
  const Case cases[] = {
      {"not MessagePack", "\xc1\xff\x00garbage"},
      {"empty message", ""},
      {"truncated array", "\x93\x0a"},
      {"a map, not an array", proto::encode(proto::Value::map({{"a", 1}}))},
      {"unknown code", encodeArray({99, "x"})},
      {"join without options", encodeArray({10, "MultiPlayerRoom"})},
      {"join with a number for the name", encodeArray({10, 5, proto::Value::map()})},
      {"listing with text for the id", encodeArray({20, "one", "MultiPlayerRoom"})},
      {"room data on the lobby", encodeArray({13, "room", proto::Value::map()})},
      {"text frame", "[20,1,\"MultiPlayerRoom\"]", false},
  };
  for (const Case& k : cases) {
    // Each answer is read before the next frame goes out, so it belongs to this case. All cases
    // share one connection, which must therefore survive every one of them; a much longer list
    // could run into the closing that the flood test expects within 40 bad frames.
    ASSERT_TRUE(c.ws().send(k.bytes, k.binary)) << k.what;
    auto answer = c.next();
    ASSERT_TRUE(answer) << k.what << ": no answer";
    auto* other = std::get_if<proto::OtherFrame>(&*answer);
    ASSERT_TRUE(other) << k.what;
    EXPECT_EQ(other->code, 50u) << k.what;
  }
  // The bystanders' room is already in play, so an empty list also shows that no malformed join
  // opened a room.
  auto rooms = c.list();
  ASSERT_TRUE(rooms) << "the lobby still answers";
  EXPECT_TRUE(rooms->empty());
  expectBystandersPlayOn(0, 0);
  EXPECT_NE(server.log().find("bad frame"), std::string::npos);
}

TEST_F(HostileTest, AnOversizeFrameClosesOnlyItsOwnConnection) {
  startBystanders();
  LobbyClient c;
  ASSERT_TRUE(c.connect(port()));
  // The server may close as soon as it reads the frame's length, so the
  // rest of the write can fail; either way nothing comes back.
  (void)c.ws().send(std::string(70 * 1024, 'x'));
  // Waiting here gives the close time to arrive before isOpen is checked.
  EXPECT_FALSE(c.next(5s));
  EXPECT_FALSE(c.ws().isOpen());
  expectBystandersPlayOn(1, 1);
  LobbyClient fresh;
  EXPECT_TRUE(fresh.connect(port()));
}

TEST_F(HostileTest, BadRoomMessagesAreDroppedAndTheMatchGoesOn) {
  startBystanders();
  const std::string id = alice->roomId;
  // Taking proto::Value for each field lets a case put text, a fraction or a huge number where a
  // small integer belongs. For example, 1 << 40 cut to 32 bits would be 0, a valid coordinate.
  auto move = [](proto::Value x, proto::Value y, proto::Value piece) {
    return proto::Value::map({{"command", "playerMove"}, {"x", x}, {"y", y}, {"pieceType", piece}});
  };
  // Frames the decoder refuses are answered with code 50.
  const std::string badFrames[] = {
      "\xc1",
      encodeArray({13}),
      encodeArray({13, id}),
      encodeArray({13, "another-room", proto::Value::map({{"command", "readyToStart"}})}),
      encodeArray({13, id, "not a map"}),
      encodeArray({77, id}),
  };
  // The answers are not read here; they are counted from otherCodes after the good move.
  for (const std::string& f : badFrames) ASSERT_TRUE(alice->room.ws().send(f));
  // Well-formed frames with bad contents are logged and ignored.
  const proto::Value badData[] = {
      proto::Value::map(),
      proto::Value::map({{"command", 5}}),
      proto::Value::map({{"command", "explode"}}),
      proto::Value::map({{"command", "playerMove"}}),
      move("a", 0, 1),
      move(0, 1.5, 1),
      move(int64_t{1} << 40, 0, 1),
      move(-5, 0, 1),
      move(0, 0, "X"),
      move(0, 0, 2),
      proto::Value::map({{"command", "newMatch"}}),
  };
  for (const proto::Value& d : badData) ASSERT_TRUE(alice->room.send(d));
  // The good move goes last on the same connection, so its echo arrives after the server has dealt
  // with the bad messages before it.
  expectBystandersPlayOn(2, 2);
  auto echo = alice->room.waitFor("updateMoveEvent");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->body.value("x", -1), 2) << "no bad move got through before the good one";
  for (const Report& r : alice->room.skipped()) EXPECT_NE(r.event, "updateMoveEvent");
  size_t answered = 0;
  // Only code 50 counts, and the total must equal the number of bad frames: the ignored room
  // messages must not be answered with it.
  for (uint64_t code : alice->room.otherCodes()) answered += code == 50 ? 1 : 0;
  EXPECT_EQ(answered, std::size(badFrames));
  EXPECT_TRUE(alice->room.stateErrors().empty());
}

TEST_F(HostileTest, AFloodOfBadFramesClosesThatConnection) {
  startBystanders();
  LobbyClient c;
  ASSERT_TRUE(c.connect(port()));
  // The result of send is ignored because the server may close partway through; 40 is just an
  // upper bound.
  for (int i = 0; i < 40 && c.ws().isOpen(); ++i) c.ws().send("\xc1");
  // Reads away pending answers until the connection reports that it is closed.
  EXPECT_TRUE([&] {
    while (c.ws().isOpen()) c.next(2s);
    return true;
  }());
  EXPECT_FALSE(c.ws().isOpen());
  expectBystandersPlayOn(3, 3);
}

// Raw bytes on a plain TCP connection; what the server writes back, if anything.
std::string rawExchange(uint16_t port, const std::string& bytes) {
  server::asio::io_context io;
  server::tcp::socket s(io);
  boost::system::error_code ec;
  s.connect({server::asio::ip::make_address("127.0.0.1"), port}, ec);
  // A distinct text keeps a failed connection from passing as the empty reply some cases expect.
  if (ec) return "connect failed";
  // A write error is not checked, since the server may close before taking all the bytes; the read
  // below overwrites ec.
  server::asio::write(s, server::asio::buffer(bytes), ec);
  std::string got;
  char buf[1024];
  // The server closes after its answer, which ends this loop.
  while (true) {
    const size_t n = s.read_some(server::asio::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  return got;
}

TEST_F(HostileTest, PlainHttpUnknownPathsAndGarbageAreRefused) {
  startBystanders();
  // rfind from position 0 can match only at the start, so a result of 0 means the reply begins
  // with this status.
  EXPECT_EQ(rawExchange(port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // A complete upgrade request, so the 404 answers below are due to the path alone.
  const std::string upgrade =
      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Sec-WebSocket-Version: 13\r\nHost: x\r\n\r\n";
  EXPECT_EQ(rawExchange(port(), "GET /a/b HTTP/1.1\r\n" + upgrade).rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(rawExchange(port(), "GET /%2e%2e HTTP/1.1\r\n" + upgrade).rfind("HTTP/1.1 404", 0), 0u);
  // The length is given because the bytes include a zero, which would end a plain C string: 5
  // escaped bytes, 7 letters and 4 line-end characters make 16.
  EXPECT_EQ(rawExchange(port(), std::string("\x16\x03\x01\x00\xa5garbage\r\n\r\n", 16)), "");
  EXPECT_EQ(rawExchange(port(), std::string(20000, 'A') + "\r\n\r\n"), "");
  expectBystandersPlayOn(4, 4);
}

}  // namespace
}  // namespace servertest
