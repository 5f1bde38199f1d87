// The room client against a scripted (and sometimes hostile) server->
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "alloc_counter.hpp"
#include "net_test_util.hpp"
#include "protocol/delta.hpp"
#include "protocol/frames.hpp"
#include "room/client.hpp"
#include "ws_test_server.hpp"

namespace {

using proto::Value;
using room::LogLevel;

// Encodes the items just as given, without the typed frame structs, so a test can send shapes
// those would not produce: a missing field, a value of the wrong kind, or extra elements at the
// end.
std::string frame(proto::Array items) { return proto::encode(Value(std::move(items))); }

// No message at all and bytes that do not decode both come back as nil. A comparison with the
// expected array then simply fails, where reading an empty optional would be undefined.
Value decodeOrNil(const std::optional<std::string>& bytes) {
  if (!bytes) return {};
  return proto::decode(*bytes).value_or(Value());
}

// A client connected to a scripted lobby that has sent its client id.
class RoomClientTest : public ::testing::Test {
 protected:
  // Called from SetUp, not from a constructor, so the override of a derived fixture is the one
  // that runs. RoomRefusalTest uses this to change the server before it starts.
  virtual testnet::ServerOptions serverOptions() { return {}; }
  void SetUp() override {
    server = std::make_unique<testnet::Server>(serverOptions());
    connectLobby();
  }

  // Brings the client to the state every test starts from: socket open, onOpen raised once, id
  // "cid". A failed ASSERT only returns from this helper, but since SetUp makes the call,
  // GoogleTest then skips the test body, so tests use `lobby` without checking it.
  void connectLobby() {
    client = std::make_unique<room::Client>("ws://127.0.0.1:" + std::to_string(server->port()),
                                            std::string(), transport, logs.sink());
    client->onOpen = [this] { ++opens; };
    client->onClose = [this] { ++closes; };
    client->onError = [this](const std::string& m) { errors.push_back(m); };
    client->onMessage = [this](const Value& v) { lobbyMessages.push_back(v); };
    client->connect();
    // Takes the lobby's own connection off the server's list, so that a later nextPeer() in a test
    // gives the socket of a room.
    lobby = server->nextPeer();
    ASSERT_TRUE(lobby);
    lobby->send(proto::encodeFrame(proto::UserIdFrame{"cid"}));
    // The id is checked as soon as onOpen has been counted, so the client has to store the id from
    // the frame before it raises the callback.
    ASSERT_TRUE(pump([&] { return opens == 1; }));
    EXPECT_EQ(client->id(), "cid");
  }

  // Runs the receive step until `done` holds and gives false if it never does. Callbacks are
  // raised inside receive(), on the test's own thread, which is why the counters and vectors of
  // the fixture need no lock.
  bool pump(const std::function<bool()>& done) {
    return testnet::pumpUntil([this] { client->receive(); }, done);
  }

  // Joins and lets the scripted lobby accept under `roomId`; returns the room's peer.
  std::shared_ptr<room::Room> joinAccepted(const std::string& roomId, Value options = Value::map()) {
    // Gives nullptr if the request never reaches the lobby or the accept has no effect, so callers
    // assert on the result before using it.
    auto r = client->join("MultiPlayerRoom", std::move(options));
    auto request = decodeOrNil(lobby->next());
    // A join request is an array of code, room name and options, and the client puts its request
    // id inside the options. Element 2 is therefore the place to look, unlike a room list request,
    // which carries its id as element 1.
    const Value* reqId = request.asArray() ? (*request.asArray())[2].find("requestId") : nullptr;
    if (reqId == nullptr) return nullptr;
    // The callback is stored in the room itself. Capturing a shared_ptr here would make the room
    // own itself and never be freed, so it holds a weak one.
    r->onReadyToConnect = [w = std::weak_ptr<room::Room>(r)] { w.lock()->connect(); };
    r->onJoin = [this] { ++joins; };
    r->onLeave = [this] { ++leaves; };
    r->onError = [this](const std::string& m) { roomErrors.push_back(m); };
    r->onMessage = [this](const Value& v) { roomMessages.push_back(v); };
    // The accept must repeat the id of the request, since that is how the client finds the pending
    // join it belongs to.
    lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{roomId, *reqId->asUInt()}));
    // The room id is set by the accept, before the room's socket is open. A returned room may
    // still be connecting, so tests that need an open room also wait for isConnected().
    if (!pump([&] { return !r->id().empty(); })) return nullptr;
    return r;
  }

  // Members are destroyed from the bottom up: `client` goes before `logs`, whose sink it was
  // given, and before the fixture's share of `transport`, while the server stays up until the end.
  std::unique_ptr<testnet::Server> server;
  std::shared_ptr<room::Transport> transport = std::make_shared<room::Transport>();
  testnet::LogLines logs;
  std::unique_ptr<room::Client> client;
  std::shared_ptr<testnet::Peer> lobby;
  // GoogleTest builds a new fixture for each test, so the counts start at zero and a test can
  // compare them with absolute numbers.
  int opens = 0, closes = 0, joins = 0, leaves = 0;
  std::vector<std::string> errors, roomErrors;
  std::vector<Value> lobbyMessages, roomMessages;
};

TEST_F(RoomClientTest, JoinSendsOptionsWithRequestIdAndOpensTheRoomUrl) {
  auto r = client->join("MultiPlayerRoom",
                        Value::map({{"create", true}, {"roomName", "a&b=c"}, {"pieceType", 1}}));
  // The request is code 10, the room name, and the caller's options with requestId added. This is
  // the first request of the client, so the id is 1.
  auto request = decodeOrNil(lobby->next());
  EXPECT_EQ(request, Value(proto::Array{Value(10u), "MultiPlayerRoom",
                                        Value::map({{"create", true},
                                                    {"roomName", "a&b=c"},
                                                    {"pieceType", 1},
                                                    {"requestId", 1}})}));
  r->onReadyToConnect = [w = std::weak_ptr<room::Room>(r)] { w.lock()->connect(); };
  r->onJoin = [this] { ++joins; };
  // The slash and the space in this id must become %2F and %20 in the URL, just as the & and =
  // inside roomName become %26 and %3D. Left as they are, they would split the path or start
  // another option.
  lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"r/1 x", 1}));
  // The handshake runs on its own while the loop pumps, so the room may be past connecting by the
  // time it is looked at. Either state shows that the accept led to connect().
  ASSERT_TRUE(pump([&] { return r->isConnecting() || r->isConnected(); }));
  auto roomPeer = server->nextPeer();
  ASSERT_TRUE(roomPeer);
  // The id is one path segment whatever it holds; option texts cannot add options.
  EXPECT_EQ(roomPeer->target(), "/r%2F1%20x?create=True&roomName=a%26b%3Dc&pieceType=1&requestId=1&clientId=cid");
  EXPECT_EQ(r->id(), "r/1 x");
  // An open socket is not yet a join: onJoin waits for this frame, which also brings the session
  // id.
  roomPeer->send(proto::encodeFrame(proto::RoomJoinedFrame{"sess-1"}));
  ASSERT_TRUE(pump([&] { return joins == 1; }));
  EXPECT_EQ(r->sessionId(), "sess-1");

  // Room data goes out as code 13 with the room id in front of the payload, even though the socket
  // belongs to that one room.
  r->send(Value::map({{"command", "readyToStart"}}));
  EXPECT_EQ(decodeOrNil(roomPeer->next()),
            Value(proto::Array{Value(13u), "r/1 x", Value::map({{"command", "readyToStart"}})}));
}

TEST_F(RoomClientTest, RequestIdsShareOneCounterStartingAtOne) {
  client->getAvailableRooms("MultiPlayerRoom", nullptr);
  // The join sits between two list requests to show that both kinds draw from the same counter:
  // the lists get 1 and 3, the join gets 2. A null callback still sends the request and uses up an
  // id.
  client->join("SinglePlayerRoom", Value::map());
  client->getAvailableRooms("MultiPlayerRoom", nullptr);
  EXPECT_EQ(decodeOrNil(lobby->next()), Value(proto::Array{Value(20u), Value(1u), "MultiPlayerRoom"}));
  auto join = decodeOrNil(lobby->next());
  ASSERT_TRUE(join.asArray());
  EXPECT_EQ(*(*join.asArray())[2].find("requestId"), Value(2));
  EXPECT_EQ(decodeOrNil(lobby->next()), Value(proto::Array{Value(20u), Value(3u), "MultiPlayerRoom"}));
}

TEST_F(RoomClientTest, RoomListsReachTheCallbackOfTheirRequestOnly) {
  std::vector<std::string> got;
  client->getAvailableRooms("MultiPlayerRoom", [&](const auto& rooms) {
    got.push_back("first:" + std::to_string(rooms.size()));
  });
  client->getAvailableRooms("MultiPlayerRoom", [&](const auto& rooms) {
    got.push_back("second:" + (rooms.empty() ? std::string() : rooms[0].roomId));
  });
  proto::ListedRoom listed;
  listed.roomId = "abc";
  listed.clients = 1;
  listed.maxClients = 2;
  // The answers come in the opposite order to the requests, so matching by arrival would hand
  // "abc" to the first callback. Matching by id gives "second:abc" and then "first:0".
  lobby->send(proto::encodeFrame(proto::RoomListFrame{2, {listed}}));
  lobby->send(proto::encodeFrame(proto::RoomListFrame{1, {}}));
  lobby->send(proto::encodeFrame(proto::RoomListFrame{1, {}}));  // answered already: dropped
  // Waiting for the log line as well makes sure the repeated answer has been handled before `got`
  // is compared. Without that, a callback called twice could go unnoticed.
  ASSERT_TRUE(pump([&] { return got.size() == 2 && logs.anyContains("unknown request 1"); }));
  EXPECT_EQ(got, (std::vector<std::string>{"second:abc", "first:0"}));
}

TEST_F(RoomClientTest, RoomListsFromLaxServersAreReadRoomByRoom) {
  std::vector<proto::ListedRoom> got;
  bool called = false;
  client->getAvailableRooms("MultiPlayerRoom", [&](const auto& rooms) {
    got = rooms;
    called = true;
  });
  // Float and infinite counts, a room with no id, metadata that is not a map.
  auto room = [](Value id, Value clients, Value maxClients, Value metadata) {
    Value m = Value::map();
    // A nil id leaves the key out altogether, which makes this a room without an id, not one whose
    // id is nil.
    if (!id.isNil()) m.set("roomId", id);
    m.set("clients", clients);
    m.set("maxClients", maxClients);
    m.set("metadata", metadata);
    return m;
  };
  lobby->send(frame({Value(20u), Value(1u),
                     Value(proto::Array{room("a", Value(1.0), Value(std::numeric_limits<double>::infinity()), Value::map({{"roomName", "A"}})),
                                        room(Value(), Value(1u), Value(2u), Value::map()),
                                        room("b", Value(-3), Value(2u), Value("junk"))})}));
  ASSERT_TRUE(pump([&] { return called; }));
  // Only the room without an id is dropped. The other two stay, each bad field being replaced on
  // its own: 1.0 reads as 1, infinity as a very large count, -3 as 0, and the text metadata as a
  // map.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].roomId, "a");
  EXPECT_EQ(got[0].clients, 1u);
  EXPECT_GT(got[0].maxClients, 1000000u);
  EXPECT_EQ(*got[0].metadata.find("roomName"), Value("A"));
  EXPECT_EQ(got[1].roomId, "b");
  EXPECT_EQ(got[1].clients, 0u);
  EXPECT_TRUE(got[1].metadata.isMap());
}

TEST_F(RoomClientTest, ReceiveTakesOneMessageOfTheLobbyThenOneOfEachRoomPerStep) {
  auto r = joinAccepted("room1");
  ASSERT_TRUE(r);
  ASSERT_TRUE(pump([&] { return r->isConnected(); }));
  auto roomPeer = server->nextPeer();
  ASSERT_TRUE(roomPeer);
  std::vector<std::string> order;
  // The lobby handler is given the whole frame, so the number is its element 1. The room handler
  // is given only the payload of the data frame.
  client->onMessage = [&](const Value& v) { order.push_back("L" + (*v.asArray())[1].debugString()); };
  r->onMessage = [&](const Value& v) { order.push_back("R" + v.debugString()); };
  for (int i = 0; i < 10; ++i) {
    lobby->send(frame({Value(99u), Value(i)}));
    roomPeer->send(proto::encodeFrame(proto::RoomDataFrame{Value(i)}));
  }
  // Each close is queued behind the ten messages of its socket. The wait that follows passes no
  // receive step, so nothing is taken from the queues before the counting starts.
  lobby->close();
  roomPeer->close(4000);
  // Both sockets closed means all twenty messages wait in the queues.
  ASSERT_TRUE(testnet::pumpUntil(nullptr, [&] { return !client->isOpen() && !r->isConnected(); }));
  for (int i = 0; i < 10; ++i) {
    client->receive();
    // Step i must add exactly one lobby and one room message. After the step with i = 2 there are
    // 6 entries, and entries 4 and 5 are "L2" and "R2".
    ASSERT_EQ(order.size(), size_t(2 * (i + 1)));
    EXPECT_EQ(order[2 * i], "L" + std::to_string(i));
    EXPECT_EQ(order[2 * i + 1], "R" + std::to_string(i));
    // Still zero in the step that takes the tenth message: a close counts as an item of its own
    // and waits for the eleventh step.
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(leaves, 0);
  }
  client->receive();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(leaves, 1);  // a room closed by the server (no leave frame) counts as left
  EXPECT_TRUE(r->hasLeft());
}

// The receive step runs every frame: with nothing received it must not touch the heap.
TEST_F(RoomClientTest, AReceiveStepWithNothingReceivedAllocatesNothing) {
  auto a = joinAccepted("room1");
  auto b = joinAccepted("room2");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(pump([&] { return a->isConnected() && b->isConnected(); }));
  client->receive();  // takes any open reports still queued
  // Counting starts only after the step above, so the allocations made by joining and opening are
  // left out. A hundred steps also show up a buffer that grows only now and then.
  testnet::AllocationScope scope;
  for (int i = 0; i < 100; ++i) client->receive();
  EXPECT_EQ(scope.count(), 0u);

  // Rooms still come and go: one closed by the server is dropped, the other keeps receiving.
  auto peerA = server->nextPeer();
  // room1 was joined first, so the first peer is taken as its socket and this one as the socket of
  // room2.
  auto peerB = server->nextPeer();
  ASSERT_TRUE(peerA && peerB);
  peerA->close(4000);
  ASSERT_TRUE(pump([&] { return leaves == 1; }));
  peerB->send(proto::encodeFrame(proto::RoomDataFrame{Value(7)}));
  ASSERT_TRUE(pump([&] { return !roomMessages.empty(); }));
  EXPECT_EQ(roomMessages.back(), Value(7));
  EXPECT_TRUE(b->isConnected());
}

TEST_F(RoomClientTest, CloseIsRaisedOnTheReceivingThreadOnly) {
  std::thread::id raisedOn;
  client->onClose = [&] {
    ++closes;
    raisedOn = std::this_thread::get_id();
  };
  // The wait after the drop passes no receive step, so onClose can only have run by then if
  // another thread raised it.
  lobby->drop();
  ASSERT_TRUE(testnet::pumpUntil(nullptr, [&] { return !client->isOpen(); }));
  EXPECT_EQ(closes, 0);  // the network thread only queued it
  client->receive();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(raisedOn, std::this_thread::get_id());
}

TEST_F(RoomClientTest, ReconnectReusesTheUrlAndTakesTheNewClientId) {
  lobby->close();
  ASSERT_TRUE(pump([&] { return closes == 1; }));
  client->getAvailableRooms("MultiPlayerRoom", nullptr);  // while closed: held for the next socket
  // connect() takes no address, so the client has to remember the one it was built with.
  client->connect();
  auto again = server->nextPeer();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->target(), "/");
  // The held request arrives before the server has sent a new client id. Sending therefore waits
  // for the socket only, not for onOpen.
  EXPECT_EQ(decodeOrNil(again->next()), Value(proto::Array{Value(20u), Value(1u), "MultiPlayerRoom"}));
  again->send(proto::encodeFrame(proto::UserIdFrame{"cid-2"}));
  ASSERT_TRUE(pump([&] { return opens == 2; }));
  EXPECT_EQ(client->id(), "cid-2");
}

TEST_F(RoomClientTest, HostileLobbyFramesAreLoggedAndTheLoopGoesOn) {
  // Each entry breaks a different check on the way in: decoding, the array shape, the code, or the
  // fields that belong to a code.
  std::vector<std::string> hostile = {
      "\xc1",                                                    // never-used MessagePack byte
      std::string(),                                             // empty message
      proto::encode(Value("not an array")),                      // not an array
      frame({}),                                                 // no code
      frame({Value("code")}),                                    // code of the wrong kind
      frame({Value(10u), Value("room")}),                        // join reply without request id
      frame({Value(10u), Value("room"), Value(77u)}),            // join reply for no pending join
      frame({Value(1u), Value(5)}),                              // client id that is not text
      frame({Value(20u), Value(1u), Value("rooms")}),            // room list that is no list
      proto::encode(Value(proto::Array{Value(10u)})) + "\x01",   // trailing bytes
  };
  for (auto& bytes : hostile) lobby->send(bytes);
  // Frames of a socket are handled in order, so once this one arrives all ten before it have been
  // dealt with. Code 99 is passed on to onMessage, and being the first message there shows that no
  // hostile frame was passed on.
  lobby->send(frame({Value(99u), Value("alive")}));
  ASSERT_TRUE(pump([&] { return lobbyMessages.size() == 1; }));
  EXPECT_EQ((*lobbyMessages[0].asArray())[1], Value("alive"));
  EXPECT_TRUE(logs.contains(LogLevel::Warning, "unknown request 77"));
  // A bad client id frame must neither raise onOpen again nor replace the id already held.
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(client->id(), "cid");
  EXPECT_EQ(closes, 0);
}

TEST_F(RoomClientTest, JoinRefusalOnTheLobbyRaisesTheErrorWithItsMessage) {
  client->join("MultiPlayerRoom", Value::map());
  lobby->send(proto::encodeFrame(proto::LobbyJoinErrorFrame{"join_request_fail", {}}));
  // The refusal comes out through the client's own onError, with the text of the frame unchanged,
  // and the same text is logged as an error.
  ASSERT_TRUE(pump([&] { return errors.size() == 1; }));
  EXPECT_EQ(errors[0], "join_request_fail");
  EXPECT_TRUE(logs.contains(LogLevel::Error, "join_request_fail"));
}

TEST_F(RoomClientTest, HostileRoomFramesAndCorruptDeltasLeaveTheStateAsItWas) {
  auto r = joinAccepted("room1");
  ASSERT_TRUE(r);
  auto roomPeer = server->nextPeer();
  ASSERT_TRUE(roomPeer);
  std::vector<std::string> seen;
  r->listen("turnTimeOut", [&](const proto::ListenerCall& c) { seen.push_back((*c.value)->debugString()); });

  std::string s1 = proto::encode(Value::map({{"turnTimeOut", 5}}));
  std::string s2 = proto::encode(Value::map({{"turnTimeOut", 7}}));
  // The delta turns the exact bytes of s1 into those of s2, so it fits only while the client still
  // holds s1 as its base.
  std::string good = proto::delta::create(s1, s2);
  std::string corrupt = good;
  // XOR with a value other than zero always changes the byte, so the corrupt delta is sure to
  // differ from the good one.
  corrupt[corrupt.size() - 2] ^= 0x5a;  // breaks the checksum or a command
  auto patch = [](const std::string& d) { return proto::encodeFrame(proto::RoomPatchFrame{d}); };

  // Some servers add elements after the state, such as a millisecond time stamp.
  roomPeer->send(frame({Value(14u), Value(proto::Binary{s1}), Value(uint64_t(1700000000123))}));
  roomPeer->send(patch(corrupt));
  roomPeer->send(patch("garbage"));
  roomPeer->send(proto::encodeFrame(proto::RoomStateFrame{"\xc1"}));  // state that does not decode
  roomPeer->send(frame({Value(15u), Value(proto::Array{Value(300u)})}));  // not a byte
  roomPeer->send(frame({Value(14u), Value("text, not binary")}));
  roomPeer->send(frame({Value(42u)}));  // unknown code
  roomPeer->send("\xc1");
  // Sent last on purpose: had any frame before it changed the stored bytes, this delta would no
  // longer fit and 7 would never arrive.
  roomPeer->send(patch(good));
  ASSERT_TRUE(pump([&] { return seen.size() == 2; }));
  // Exactly two calls, 5 from the full state and 7 from the good delta, so none of the bad frames
  // reached the listener.
  EXPECT_EQ(seen, (std::vector<std::string>{"5", "7"}));
  EXPECT_EQ(*r->state().find("turnTimeOut"), Value(7));
  EXPECT_TRUE(logs.contains(LogLevel::Warning, "Dropped a room state update"));
  EXPECT_EQ(leaves, 0);
}

TEST_F(RoomClientTest, RoomErrorWithTheRoomIdBeforeTheMessageIsStillAnError) {
  auto r = joinAccepted("room1");
  ASSERT_TRUE(r);
  auto roomPeer = server->nextPeer();
  ASSERT_TRUE(roomPeer);
  // An error frame may hold the room id and then the text, or the text alone. Taking the first
  // text in both cases would report "room1" as the message here.
  roomPeer->send(frame({Value(11u), Value("room1"), Value("seat taken")}));
  roomPeer->send(proto::encodeFrame(proto::RoomErrorFrame{"plain"}));
  ASSERT_TRUE(pump([&] { return roomErrors.size() == 2; }));
  EXPECT_EQ(roomErrors, (std::vector<std::string>{"seat taken", "plain"}));
}

TEST_F(RoomClientTest, AHugeRoomFrameDropsOnlyThatRoom) {
  auto r = joinAccepted("room1");
  ASSERT_TRUE(r);
  auto roomPeer = server->nextPeer();
  ASSERT_TRUE(roomPeer);
  // The text is 4 << 20 = 4,194,304 characters, more than the transport accepts in one message by
  // default. The room's socket fails before any message is delivered, which gives one error and
  // then onLeave.
  roomPeer->send(proto::encodeFrame(proto::RoomDataFrame{Value(std::string(4u << 20, 'x'))}));
  ASSERT_TRUE(pump([&] { return leaves == 1; }));
  EXPECT_EQ(roomErrors.size(), 1u);
  EXPECT_TRUE(roomMessages.empty());
  // The lobby has a socket of its own, so it must still deliver after the room's was dropped.
  lobby->send(frame({Value(99u)}));
  ASSERT_TRUE(pump([&] { return lobbyMessages.size() == 1; }));
  EXPECT_EQ(closes, 0);
}

TEST_F(RoomClientTest, LeaveClosesTheRoomAndRaisesLeftOnceTheCloseIsDelivered) {
  auto r = joinAccepted("room1");
  ASSERT_TRUE(r);
  auto roomPeer = server->nextPeer();
  ASSERT_TRUE(roomPeer);
  ASSERT_TRUE(pump([&] { return r->isConnected(); }));
  r->leave();
  // leave() only starts the close. onLeave waits for the close event to be taken by a receive
  // step, so nothing is counted yet.
  EXPECT_EQ(leaves, 0);
  EXPECT_TRUE(roomPeer->waitClosed());
  ASSERT_TRUE(pump([&] { return leaves == 1; }));
  // Leaving again after the room has left must do nothing. The receive step after it would bring
  // out a second onLeave if one had been queued.
  r->leave();
  client->receive();
  EXPECT_EQ(leaves, 1);
  EXPECT_TRUE(roomErrors.empty());
}

TEST_F(RoomClientTest, LeaveBeforeTheJoinIsAcceptedRaisesLeftAtOnceAndNeverConnects) {
  auto r = client->join("MultiPlayerRoom", Value::map());
  r->onLeave = [this] { ++leaves; };
  bool ready = false;
  r->onReadyToConnect = [&] { ready = true; };
  // There is no room socket yet and so no close to wait for, which is why onLeave is raised inside
  // this call without a receive step.
  r->leave();
  EXPECT_EQ(leaves, 1);
  lobby->next();
  lobby->send(proto::encodeFrame(proto::JoinAcceptFrame{"late", 1}));
  // A marker behind the late accept: once it arrives, the accept has been handled and `ready` can
  // be judged.
  lobby->send(frame({Value(99u)}));
  ASSERT_TRUE(pump([&] { return lobbyMessages.size() == 1; }));
  EXPECT_FALSE(ready);
  EXPECT_EQ(leaves, 1);
  // Success here means that nobody connects, so the full wait is spent on every run; 200 ms keeps
  // that short.
  EXPECT_FALSE(server->nextPeer(std::chrono::milliseconds(200)));
}

// Runs the same lobby setup against a server that turns down two room ids at the HTTP upgrade.
class RoomRefusalTest : public RoomClientTest {
 protected:
  testnet::ServerOptions serverOptions() override {
    testnet::ServerOptions o;
    // A room's target starts with its id, so the id passed to joinAccepted picks the reply. The
    // lobby's target "/" matches neither prefix and connects as usual.
    o.refuse = [](const std::string& target) {
      if (target.starts_with("/r401")) return std::string("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n");
      if (target.starts_with("/rjunk")) return std::string("NOT HTTP AT ALL\r\n\r\n");
      return std::string();
    };
    o.refuseDelay = std::chrono::milliseconds(300);
    return o;
  }
};

TEST_F(RoomRefusalTest, AnUpgradeRefusedForTheRoomIsARoomErrorThenLeft) {
  auto declined = joinAccepted("r401");
  ASSERT_TRUE(declined);
  auto malformed = joinAccepted("rjunk");
  ASSERT_TRUE(malformed);
  ASSERT_TRUE(pump([&] { return leaves == 2; }));
  // One error for each room, whether the refusal is a proper HTTP reply or not HTTP at all.
  // Neither room counts as joined, since the upgrade never succeeded.
  ASSERT_EQ(roomErrors.size(), 2u);
  EXPECT_EQ(joins, 0);
  EXPECT_TRUE(declined->hasLeft());
  EXPECT_TRUE(malformed->hasLeft());
  EXPECT_EQ(closes, 0);  // the lobby is untouched
}

}  // namespace
