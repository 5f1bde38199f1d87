// Creating, listing and joining rooms, and who may open a room connection.
#include <thread>

#include "server_fixture.hpp"

namespace servertest {
namespace {

class LobbyTest : public ServerTest {};

// Returns null when the key is absent, so the tests assert on the pointer before dereferencing it.
const std::string* metaText(const proto::ListedRoom& r, const char* key) {
  const proto::Value* v = r.metadata.find(key);
  return v != nullptr ? v->asString() : nullptr;
}

// Room A is created before Room C, so newest-first order puts C at index 0 and A at index 1. The
// single-player room is created last and would be at index 0 if it were listed.
TEST_F(LobbyTest, ListsOpenMultiplayerRoomsWithTheirMetadataNewestFirst) {
  auto a = seat(port(), "MultiPlayerRoom", multiCreate("Room A"));
  ASSERT_TRUE(a);
  auto c = seat(port(), "MultiPlayerRoom", multiCreate("Room C", "pw-c"));
  ASSERT_TRUE(c);
  auto solo = seat(port(), "SinglePlayerRoom", singleCreate(1, 0, false));
  ASSERT_TRUE(solo);

  LobbyClient b;
  ASSERT_TRUE(b.connect(port()));
  auto rooms = b.list();
  ASSERT_TRUE(rooms);
  ASSERT_EQ(rooms->size(), 2u) << "single-player rooms are not listed";
  // The name means first created, not first listed. It refers into the current listing, so it must
  // not be used once rooms is assigned again below.
  const proto::ListedRoom& first = (*rooms)[1];
  EXPECT_EQ(first.roomId, a->roomId);
  EXPECT_EQ(first.clients, 1u);
  EXPECT_EQ(first.maxClients, 2u);
  ASSERT_TRUE(metaText(first, "roomName"));
  EXPECT_EQ(*metaText(first, "roomName"), "Room A");
  ASSERT_TRUE(metaText(first, "roomMessage"));
  EXPECT_EQ(*metaText(first, "roomMessage"), "come and play");
  const proto::Value* isPrivate = first.metadata.find("isPrivate");
  ASSERT_TRUE(isPrivate);
  EXPECT_TRUE(isPrivate->isBool()) << "isPrivate must be a boolean, not a number";
  EXPECT_EQ(isPrivate->asBool(), false);
  EXPECT_EQ((*rooms)[0].roomId, c->roomId);
  EXPECT_EQ((*rooms)[0].metadata.find("isPrivate")->asBool(), true);

  // A room with both seats taken is no longer offered.
  auto reply = b.join(a->roomId, multiJoin());
  ASSERT_TRUE(reply.ok) << reply.error;
  // Request ids count per connection: b's listing took 1, so this join gets 2. Another request on
  // b before this point would shift the number.
  EXPECT_EQ(reply.requestId, 2u) << "the answer carries the join's request id (the listing had 1)";
  rooms = b.list();
  ASSERT_TRUE(rooms);
  ASSERT_EQ(rooms->size(), 1u);
  EXPECT_EQ((*rooms)[0].roomId, c->roomId);

  // Asking for the type by name does not reveal the solo room either: the call succeeds with an
  // empty list.
  auto none = b.list("SinglePlayerRoom");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// A room whose creator has not opened its room connection is not offered: a
// join would only wait for a player who may never come.
TEST_F(LobbyTest, RoomsAppearOnceTheirCreatorArrives) {
  // Joins through the lobby only. The room exists and has an id, but no room connection has been
  // opened yet.
  LobbyClient creator;
  ASSERT_TRUE(creator.connect(port()));
  auto made = creator.join("MultiPlayerRoom", multiCreate("Not yet"));
  ASSERT_TRUE(made.ok) << made.error;
  LobbyClient b;
  ASSERT_TRUE(b.connect(port()));
  auto rooms = b.list();
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(rooms->empty());
  RoomClient room;
  // Takes the creator's seat with the client id and options of the lobby join, which is what makes
  // the room appear in the next listing.
  ASSERT_TRUE(room.join(port(), made.roomId, creator.lastOptions(), creator.clientId()));
  rooms = b.list();
  ASSERT_TRUE(rooms);
  ASSERT_EQ(rooms->size(), 1u);
  EXPECT_EQ((*rooms)[0].roomId, made.roomId);
}

class AddressLimitTest : public ServerTest {
 protected:
  // The limits are small so that three clients reach the connection cap and two creations reach
  // the room cap.
  AddressLimitTest() : ServerTest(testArgs({"--max-connections-per-address", "3", "--rooms-per-address", "2"})) {}
};

TEST_F(AddressLimitTest, OneAddressHasACapOnConnectionsAndOnRoomsMade) {
  LobbyClient a, b, c, d;
  ASSERT_TRUE(a.connect(port()));
  ASSERT_TRUE(b.connect(port()));
  ASSERT_TRUE(c.connect(port()));
  EXPECT_FALSE(d.connect(port(), 2s)) << "a fourth connection from the address is closed";
  // Closing one frees its place.
  b.ws().close();
  bool again = false;
  // The server notices the close asynchronously, so the connection is retried up to 50 times with
  // 20 ms pauses. Each e lives for one pass only, so the successful one does not outlast the loop.
  for (int i = 0; i < 50 && !again; ++i) {
    LobbyClient e;
    again = e.connect(port(), 2s);
    if (!again) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(again);

  EXPECT_TRUE(a.join("MultiPlayerRoom", multiCreate("One")).ok);
  // Made over another connection and of another room type, yet it uses up the address's second
  // creation. The next attempt is only a's second, so a cap of 2 counted per connection would have
  // let it through.
  EXPECT_TRUE(c.join("SinglePlayerRoom", singleCreate(1, 0, false)).ok);
  auto third = a.join("MultiPlayerRoom", multiCreate("Three"));
  EXPECT_FALSE(third.ok) << "the creation rate counts the address, not the connection";
  EXPECT_NE(server.log().find("too many rooms created from this address"), std::string::npos);
}

TEST_F(LobbyTest, PrivateRoomAdmitsOnlyTheRightPasswordAndNeverLogsIt) {
  auto host = seat(port(), "MultiPlayerRoom", multiCreate("Secret room", "s3cret-pw"));
  ASSERT_TRUE(host);
  LobbyClient b;
  ASSERT_TRUE(b.connect(port()));
  EXPECT_EQ(b.join(host->roomId, multiJoin()).error, "join_request_fail");
  EXPECT_EQ(b.join(host->roomId, multiJoin("guess-pw")).error, "join_request_fail");
  // The trailing space matters: the password is compared exactly, not trimmed. All three refusals
  // give the same error text, so the client is not told that the password was the reason.
  EXPECT_EQ(b.join(host->roomId, multiJoin("s3cret-pw ")).error, "join_request_fail");
  auto ok = b.join(host->roomId, multiJoin("s3cret-pw"));
  EXPECT_TRUE(ok.ok) << ok.error;
  EXPECT_EQ(ok.roomId, host->roomId);

  // Read after every attempt, so the log covers both the refusals and the successful join. Finding
  // the refusal entry first shows that the absence checks below run against a log that did record
  // these attempts.
  const std::string log = server.log();
  EXPECT_NE(log.find("wrong password"), std::string::npos) << "refusals are logged";
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(log.find("guess-pw"), std::string::npos);
}

TEST_F(LobbyTest, RefusesFullUnknownAndMalformedJoins) {
  auto a = seat(port(), "MultiPlayerRoom", multiCreate("Two seats"));
  ASSERT_TRUE(a);
  // Takes the second and last seat, which the full-room case relies on and which also keeps this
  // room out of the final listing.
  auto b = seat(port(), a->roomId, multiJoin());
  ASSERT_TRUE(b);

  struct Case {
    const char* why;
    std::string nameOrId;
    proto::Value options;
  };
  // Each set of options starts from a valid one and has a single thing wrong, so a refusal can be
  // traced to that field. Here a string stands where a number belongs; badPiece has a number, but
  // 3 is neither of the pieces 1 and 2.
  auto badType = multiCreate("Typed");
  badType.set("pieceType", "X");
  auto badPiece = multiCreate("Piece");
  badPiece.set("pieceType", 3);
  auto noName = multiCreate("");
  auto blankName = multiCreate("   ");
  auto longName = multiCreate(std::string(65, 'n'));
  auto createById = multiJoin();
  // The flag has to agree with the target: create=true goes with a room type, create=false with a
  // room id. This case and typeWithoutCreate each break one half of that rule.
  createById.set("create", true);
  auto typeWithoutCreate = multiCreate("No create");
  typeWithoutCreate.set("create", false);
  auto badPassword = multiJoin();
  badPassword.set("password", 1234);
  const Case cases[] = {
      {"full room", a->roomId, multiJoin()},
      {"unknown room", "NoSuchRoom", multiJoin()},
      {"hostile room id", "../../etc/passwd", multiJoin()},
      {"piece type of the wrong type", "MultiPlayerRoom", badType},
      {"piece type out of range", "MultiPlayerRoom", badPiece},
      {"empty room name", "MultiPlayerRoom", noName},
      {"blank room name", "MultiPlayerRoom", blankName},
      {"room name too long", "MultiPlayerRoom", longName},
      {"create with a room id", a->roomId, createById},
      {"room type with create=false", "MultiPlayerRoom", typeWithoutCreate},
      {"password of the wrong type", a->roomId, badPassword},
  };
  // One connection sends every case, so a refusal that closed it would make the cases after it
  // fail too.
  LobbyClient c;
  ASSERT_TRUE(c.connect(port()));
  for (const Case& k : cases) {
    auto reply = c.join(k.nameOrId, k.options);
    EXPECT_FALSE(reply.ok) << k.why;
    EXPECT_EQ(reply.error, "join_request_fail") << k.why;
  }
  // The refusals left the lobby usable and created nothing.
  auto rooms = c.list();
  ASSERT_TRUE(rooms);
  // Room "Two seats" is full and therefore unlisted, so any entry here would be a room left by a
  // refused join.
  EXPECT_TRUE(rooms->empty());
}

TEST_F(LobbyTest, RoomConnectionNeedsASeatReservedForItsClientId) {
  auto a = seat(port(), "MultiPlayerRoom", multiCreate("Guarded"));
  ASSERT_TRUE(a);
  LobbyClient other;
  ASSERT_TRUE(other.connect(port()));
  // Reserves a seat but leaves it untaken. The targets below try that client id on the wrong room,
  // and the last step uses it on the right one.
  auto otherRoom = other.join("MultiPlayerRoom", multiCreate("Other"));
  ASSERT_TRUE(otherRoom.ok);

  const std::string id = a->roomId;
  const std::string targets[] = {
      "/" + id,                                                  // no query at all
      "/" + id + "?clientId=forged",                             // a client id with no seat
      "/" + id + "?clientId=" + a->lobby.clientId(),             // a seat already taken by its connection
      "/" + id + "?clientId=" + other.clientId(),                // a seat in another room
      "/NoSuchRoom?clientId=" + other.clientId(),                // no such room
      "/" + id + "?clientId=%zz",                                // a broken escape
  };
  for (const std::string& t : targets) {
    RoomClient r;
    // Even a refused target connects at first; the refusal then arrives as a room error followed
    // by the close. Waiting for the close before the checks ensures that a late state or error is
    // not missed.
    ASSERT_TRUE(r.connectRaw(port(), t)) << t;
    EXPECT_TRUE(r.waitClosed()) << t;
    EXPECT_TRUE(r.sessionId().empty()) << t;
    EXPECT_EQ(r.fullStates(), 0) << t << ": no state for a refused connection";
    ASSERT_EQ(r.roomErrors().size(), 1u) << t;
    EXPECT_EQ(r.roomErrors()[0], "join_request_fail");
  }
  // The rightful holder of the other seat still gets in.
  RoomClient rightful;
  // The same client id was refused twice above, so this also shows that failed attempts elsewhere
  // do not use up the reservation.
  EXPECT_TRUE(rightful.join(port(), otherRoom.roomId, other.lastOptions(), other.clientId()));
}

TEST_F(LobbyTest, StopsOnSigtermAndServesAgainOnTheSamePort) {
  // Saved before the stop, so that the restarted server's port can be compared with it.
  const uint16_t before = port();
  EXPECT_TRUE(server.Stop()) << "SIGTERM gives a clean exit";
  LobbyClient gone;
  // Checks that nothing accepts connections on the port between the stop and the restart;
  // otherwise the last connection would prove little.
  EXPECT_FALSE(gone.connect(before, 1s));
  ASSERT_TRUE(server.Restart());
  EXPECT_EQ(port(), before);
  LobbyClient again;
  EXPECT_TRUE(again.connect(port()));
}

class SeatTimeoutTest : public ServerTest {
 protected:
  // One second keeps the test short, but the first listing after b's join must arrive within it to
  // see the seat still reserved.
  SeatTimeoutTest() : ServerTest({"--seat-timeout", "1"}) {}
};

// A joiner who never opens its room connection must not block the room.
TEST_F(SeatTimeoutTest, AnUntakenSeatIsFreedAndTheRoomListedAgain) {
  auto a = seat(port(), "MultiPlayerRoom", multiCreate("Patient"));
  ASSERT_TRUE(a);
  LobbyClient b;
  ASSERT_TRUE(b.connect(port()));
  // Only the lobby join is made. The reservation alone fills the second seat, which is why the
  // listing that follows is empty.
  ASSERT_TRUE(b.join(a->roomId, multiJoin()).ok);
  auto rooms = b.list();
  ASSERT_TRUE(rooms);
  EXPECT_TRUE(rooms->empty());
  bool listed = false;
  // Polls up to 50 times at 100 ms, at least five seconds in all against a one-second timeout, and
  // stops as soon as the room is back. A failed listing counts as not listed yet.
  for (int i = 0; i < 50 && !listed; ++i) {
    std::this_thread::sleep_for(100ms);
    rooms = b.list();
    listed = rooms && rooms->size() == 1;
  }
  EXPECT_TRUE(listed);
  // The late joiner's reservation is gone.
  RoomClient late;
  // Uses the client id that held the reservation. The connection opens, then is closed without a
  // session id, just as for an id that never had a seat.
  ASSERT_TRUE(late.connectRaw(port(), "/" + a->roomId + "?clientId=" + b.clientId()));
  EXPECT_TRUE(late.waitClosed());
  EXPECT_TRUE(late.sessionId().empty());
}

}  // namespace
}  // namespace servertest
