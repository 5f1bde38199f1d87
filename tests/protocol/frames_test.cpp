// Frame round trips and the malformed frames each reader refuses.
#include <gtest/gtest.h>

#include <string>

#include "protocol/frames.hpp"
#include "protocol/value.hpp"

using namespace proto;

namespace {

// The decoded frame of the expected kind, or an empty one after a failure is recorded.
template <class Frame, class Variant>
Frame as(const Decoded<Variant>& d) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
  // function must return a Frame. The failure is only recorded, so the next line has to stop
  // before d.frame is dereferenced.
  EXPECT_TRUE(d) << d.error;
  if (!d) return Frame{};
  // get_if gives null when the variant holds another alternative, where std::get would throw and
  // end the test without the message below.
  const Frame* f = std::get_if<Frame>(&*d.frame);
  EXPECT_NE(f, nullptr) << "other frame kind";
  return f != nullptr ? *f : Frame{};
}

// Builds a frame straight from an array of values, without encodeFrame. This lets a test write
// element lists that no frame type can express, such as a missing field or one of the wrong kind.
std::string frame(Array items) { return encode(Value(std::move(items))); }

// Takes ints so that values above 0x7f need no cast at the call site. Appending them one by one
// keeps zero bytes, which would end a plain C string.
std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

// Each check encodes a frame and decodes it with the reader for the same direction. A field that
// was written in one order and read in another would come back wrong or be refused.
TEST(Frames, LobbyToClientRoundTrips) {
  EXPECT_EQ(as<UserIdFrame>(decodeLobbyToClient(encodeFrame(UserIdFrame{"c1"}))).clientId, "c1");

  const auto accept = as<JoinAcceptFrame>(decodeLobbyToClient(encodeFrame(JoinAcceptFrame{"r9", 42})));
  EXPECT_EQ(accept.roomId, "r9");
  EXPECT_EQ(accept.requestId, 42u);

  EXPECT_EQ(as<LobbyJoinErrorFrame>(decodeLobbyToClient(encodeFrame(LobbyJoinErrorFrame{"join_request_fail", {}})))
                .message,
            "join_request_fail");

  // One request id and one room with every field set, so the decoded copy can be compared field by
  // field further down.
  RoomListFrame list{7, {}};
  ListedRoom room;
  room.roomId = "abc";
  room.clients = 1;
  room.maxClients = 2;
  room.metadata = Value::map({{"roomName", "x"}, {"isPrivate", true}});
  list.rooms.push_back(room);
  const auto back = as<RoomListFrame>(decodeLobbyToClient(encodeFrame(list)));
  // A list put together from entries encoded one by one is the same frame.
  const std::string one = encodeListedRoom(room);
  // Compares the encoded bytes, not the decoded frames, so pasting ready-made entries behind a
  // header must give exactly what encoding the whole list gives.
  EXPECT_EQ(encodeRoomList(7, {one}), encodeFrame(list));
  // Two more copies make three entries. A header with a fixed count, or a mistake in joining
  // entries, would pass with one room and show up here.
  list.rooms.push_back(room);
  list.rooms.push_back(room);
  EXPECT_EQ(encodeRoomList(7, {one, one, one}), encodeFrame(list));
  // The request id 7 fits in a single MessagePack byte and 300 does not, so both ways of encoding
  // must also agree when the id needs a wider integer. The empty list covers a count of zero.
  EXPECT_EQ(encodeRoomList(300, {}), encodeFrame(RoomListFrame{300, {}}));
  list.rooms.resize(1);
  EXPECT_EQ(back.requestId, 7u);
  // ASSERT, because the lines below index rooms[0] and must not run on an empty list.
  ASSERT_EQ(back.rooms.size(), 1u);
  EXPECT_EQ(back.rooms[0].roomId, "abc");
  EXPECT_EQ(back.rooms[0].clients, 1u);
  EXPECT_EQ(back.rooms[0].maxClients, 2u);
  EXPECT_EQ(back.rooms[0].metadata, room.metadata);
}

TEST(Frames, LobbyJoinErrorIgnoresItsSecondElement) {
  // The second element is a map here, neither text nor nil. The frame is still accepted, the
  // message comes from the third element and the reason stays empty.
  const auto f = as<LobbyJoinErrorFrame>(decodeLobbyToClient(frame({11, Value::map(), "join_request_fail"})));
  EXPECT_EQ(f.message, "join_request_fail");
  EXPECT_EQ(f.reason, "");
}

// The second element may carry why a join was refused: a short text, or nothing.
TEST(Frames, LobbyJoinErrorCarriesAnOptionalReasonInItsSecondElement) {
  // With both fields set, the reason travels in the second element and the message in the third,
  // so the order on the wire is the reverse of the order in the struct initializer.
  const auto f = as<LobbyJoinErrorFrame>(
      decodeLobbyToClient(encodeFrame(LobbyJoinErrorFrame{"join_request_fail", "wrong_password"})));
  EXPECT_EQ(f.message, "join_request_fail");
  EXPECT_EQ(f.reason, "wrong_password");
  // Without a reason the element stays nil, as in the base protocol.
  EXPECT_EQ(encodeFrame(LobbyJoinErrorFrame{"join_request_fail", {}}), frame({11, Value(), "join_request_fail"}));
  // An unusable reason is dropped without refusing the frame: a text of 200 characters here and
  // the number 5 below both give an empty reason, while the message remains required.
  const auto longText = as<LobbyJoinErrorFrame>(
      decodeLobbyToClient(frame({11, std::string(200, 'x'), "join_request_fail"})));
  EXPECT_EQ(longText.reason, "") << "a long text is not a reason code";
  EXPECT_EQ(as<LobbyJoinErrorFrame>(decodeLobbyToClient(frame({11, 5, "join_request_fail"}))).reason, "");
}

TEST(Frames, RoomToClientRoundTrips) {
  EXPECT_EQ(as<RoomJoinedFrame>(decodeRoomToClient(encodeFrame(RoomJoinedFrame{"s1"}))).sessionId, "s1");
  EXPECT_EQ(as<RoomErrorFrame>(decodeRoomToClient(encodeFrame(RoomErrorFrame{"oops"}))).message, "oops");
  // A leave frame has no fields to compare, so the result is discarded. The expectations inside
  // as() still check that it decodes and is of the right kind.
  as<RoomLeaveFrame>(decodeRoomToClient(encodeFrame(RoomLeaveFrame{})));
  const Value data = Value::map({{"k", Array{1, 2}}});
  EXPECT_EQ(as<RoomDataFrame>(decodeRoomToClient(encodeFrame(RoomDataFrame{data}))).data, data);

  // The state is handed over as bytes that are already encoded, and it must come back as the same
  // bytes, not as a parsed value.
  const std::string state = encode(Value::map({{"turnTimeOut", 15}}));
  EXPECT_EQ(as<RoomStateFrame>(decodeRoomToClient(encodeFrame(RoomStateFrame{state}))).encodedState, state);

  // Holds every byte value from 0 to 255 once. Values up to 127 fit a one-byte MessagePack integer
  // and the higher ones need a longer form, so one delta exercises both.
  std::string allBytes;
  for (int i = 0; i < 256; ++i) allBytes.push_back(static_cast<char>(i));
  EXPECT_EQ(as<RoomPatchFrame>(decodeRoomToClient(encodeFrame(RoomPatchFrame{allBytes}))).delta, allBytes);
}

TEST(Frames, PatchBytesReadInAnyIntegerEncoding) {
  // Other encoders may write small bytes as uint8/uint16/int8 or the array with
  // a 16-bit count; the delta read is the same.
  const std::string wide = bytes({0x92, 0x0f, 0xdc, 0x00, 0x04, 0xcc, 0x05, 0xcd, 0x00, 0xff, 0xd0, 0x07, 0x41});
  // The literal is split before the A because a hex escape takes in all hex digits that follow it,
  // so "\x07A" would be read as one escape.
  EXPECT_EQ(as<RoomPatchFrame>(decodeRoomToClient(wide)).delta, std::string("\x05\xff\x07" "A"));
  // 70000 elements are more than the 65535 that a 16-bit array count can hold, so this delta needs
  // the 32-bit form.
  std::string big(70000, 'z');
  EXPECT_EQ(as<RoomPatchFrame>(decodeRoomToClient(encodeFrame(RoomPatchFrame{big}))).delta, big);
  // A count longer than the frame, a short frame, or a trailing byte is refused.
  EXPECT_FALSE(decodeRoomToClient(bytes({0x92, 0x0f, 0x93, 0x01, 0x02})));
  EXPECT_FALSE(decodeRoomToClient(bytes({0x92, 0x0f, 0x91, 0xcc})));
  EXPECT_FALSE(decodeRoomToClient(bytes({0x92, 0x0f, 0x91, 0x01, 0x01})));
}

TEST(Frames, StateFrameIgnoresExtraElements) {
  // The two elements after the state are skipped. A patch frame is stricter: the PatchExtra row
  // below has one element too many and is refused.
  const std::string f = frame({14, Binary{"\x80"}, "later", 3});
  EXPECT_EQ(as<RoomStateFrame>(decodeRoomToClient(f)).encodedState, "\x80");
}

TEST(Frames, ToServerRoundTrips) {
  const Value options = Value::map({{"create", true}, {"roomName", "a&b"}, {"requestId", 3}});
  const auto join = as<JoinRequestFrame>(decodeLobbyToServer(encodeFrame(JoinRequestFrame{"MultiPlayerRoom", options})));
  EXPECT_EQ(join.roomNameOrId, "MultiPlayerRoom");
  EXPECT_EQ(join.options, options);

  const auto list = as<RoomListRequestFrame>(decodeLobbyToServer(encodeFrame(RoomListRequestFrame{5, "MultiPlayerRoom"})));
  EXPECT_EQ(list.requestId, 5u);
  EXPECT_EQ(list.roomName, "MultiPlayerRoom");

  const Value move = Value::map({{"command", "playerMove"}, {"x", 2}, {"y", 3}, {"pieceType", 1}});
  // Towards the server, a data frame names its room before the data. The RoomDataFrame sent to
  // clients has the data alone.
  const auto data = as<RoomDataSendFrame>(decodeRoomToServer(encodeFrame(RoomDataSendFrame{"r1", move})));
  EXPECT_EQ(data.roomId, "r1");
  EXPECT_EQ(data.data, move);
}

// An unknown code is not an error: the reader returns the code together with the whole array, so
// nothing of the frame is lost. Code 10 shows that the direction matters, since the other three
// readers each have a frame of their own for it and the room-to-server reader does not.
TEST(Frames, UnknownCodesPassAsOtherFrames) {
  const auto other = as<OtherFrame>(decodeLobbyToClient(frame({50, "bad"})));
  EXPECT_EQ(other.code, 50u);
  EXPECT_EQ(other.frame, Value(Array{50, "bad"}));
  // A code known in one direction is generic in another.
  EXPECT_EQ(as<OtherFrame>(decodeRoomToServer(frame({10, "x"}))).code, 10u);
}

// Names the decoder for a table row. The four decoders return different types, so a row cannot
// simply hold one function pointer.
enum class Reader { LobbyToClient, RoomToClient, LobbyToServer, RoomToServer };

// One refused frame. The name becomes part of the gtest name, so it must be unique in the table
// and made of letters, digits or underscores.
struct Malformed {
  const char* name;
  Reader reader;
  std::string bytes;
};

class FramesRefuse : public testing::TestWithParam<Malformed> {};

TEST_P(FramesRefuse, WithAShortReason) {
  const Malformed& m = GetParam();
  // Starts as true so that a reader value without a case below fails the test instead of passing
  // unnoticed.
  bool ok = true;
  std::string error;
  switch (m.reader) {
    // Each d has its own type and lives only inside its case, so the outcome and the error text
    // are copied out for the shared checks after the switch.
    case Reader::LobbyToClient: { auto d = decodeLobbyToClient(m.bytes); ok = bool(d); error = d.error; break; }
    case Reader::RoomToClient: { auto d = decodeRoomToClient(m.bytes); ok = bool(d); error = d.error; break; }
    case Reader::LobbyToServer: { auto d = decodeLobbyToServer(m.bytes); ok = bool(d); error = d.error; break; }
    case Reader::RoomToServer: { auto d = decodeRoomToServer(m.bytes); ok = bool(d); error = d.error; break; }
  }
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  // Frames may carry passwords; a reason never quotes their text.
  EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

// Placed in the fields that get refused, so that an error text which quotes the offending value
// trips the search for it above.
const Value kPwd = "hunter2";

// Each row targets one rule of one reader. The patch rows surround the byte range: 256 is one
// above it, -1 is one below it, and 2.0 is refused although it is a whole number, because it is
// stored as a float. A negative code or request id is refused too. The lambda at the end turns the
// row's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, FramesRefuse,
    testing::Values(
        Malformed{"NotMessagePack", Reader::LobbyToClient, "\xc1"},
        Malformed{"TrailingBytes", Reader::LobbyToClient, frame({1, "id"}) + "x"},
        Malformed{"NotAnArray", Reader::LobbyToClient, encode(Value::map({{"hunter2", 1}}))},
        Malformed{"EmptyArray", Reader::RoomToClient, frame({})},
        Malformed{"TextCode", Reader::RoomToClient, frame({"hunter2"})},
        Malformed{"NegativeCode", Reader::RoomToClient, frame({-10, "s"})},
        Malformed{"UserIdMissing", Reader::LobbyToClient, frame({1})},
        Malformed{"UserIdNotText", Reader::LobbyToClient, frame({1, 5})},
        Malformed{"UserIdExtra", Reader::LobbyToClient, frame({1, "a", kPwd})},
        Malformed{"JoinAcceptNoRequestId", Reader::LobbyToClient, frame({10, "r"})},
        Malformed{"JoinAcceptNegativeRequestId", Reader::LobbyToClient, frame({10, "r", -1})},
        Malformed{"LobbyJoinErrorShort", Reader::LobbyToClient, frame({11, kPwd})},
        Malformed{"LobbyJoinErrorNotText", Reader::LobbyToClient, frame({11, kPwd, 3})},
        Malformed{"RoomListNotArray", Reader::LobbyToClient, frame({20, 1, kPwd})},
        Malformed{"RoomListEntryNotMap", Reader::LobbyToClient, frame({20, 1, Array{kPwd}})},
        Malformed{"RoomListEntryNoId", Reader::LobbyToClient,
                  frame({20, 1, Array{Value::map({{"clients", 1}, {"maxClients", 2}})}})},
        Malformed{"RoomListEntryNoCounts", Reader::LobbyToClient,
                  frame({20, 1, Array{Value::map({{"roomId", kPwd}})}})},
        Malformed{"RoomListMetadataNotMap", Reader::LobbyToClient,
                  frame({20, 1, Array{Value::map({{"roomId", "r"}, {"clients", 1}, {"maxClients", 2},
                                                  {"metadata", kPwd}})}})},
        Malformed{"RoomJoinedNotText", Reader::RoomToClient, frame({10, 1})},
        Malformed{"RoomErrorExtra", Reader::RoomToClient, frame({11, "m", kPwd})},
        Malformed{"LeaveWithElements", Reader::RoomToClient, frame({12, kPwd})},
        Malformed{"DataMissing", Reader::RoomToClient, frame({13})},
        Malformed{"StateMissing", Reader::RoomToClient, frame({14})},
        Malformed{"StateAsText", Reader::RoomToClient, frame({14, kPwd})},
        Malformed{"PatchNotArray", Reader::RoomToClient, frame({15, Binary{"hunter2"}})},
        Malformed{"PatchByteTooLarge", Reader::RoomToClient, frame({15, Array{1, 256}})},
        Malformed{"PatchByteNegative", Reader::RoomToClient, frame({15, Array{1, -1}})},
        Malformed{"PatchByteText", Reader::RoomToClient, frame({15, Array{1, kPwd}})},
        Malformed{"PatchByteFloat", Reader::RoomToClient, frame({15, Array{1, 2.0}})},
        Malformed{"PatchExtra", Reader::RoomToClient, frame({15, Array{1}, 2})},
        Malformed{"JoinRequestOptionsNotMap", Reader::LobbyToServer, frame({10, "room", Array{kPwd}})},
        Malformed{"JoinRequestNameNotText", Reader::LobbyToServer, frame({10, 3, Value::map()})},
        Malformed{"JoinRequestNoOptions", Reader::LobbyToServer, frame({10, "room"})},
        Malformed{"ListRequestNameNotText", Reader::LobbyToServer, frame({20, 1, 2})},
        Malformed{"ListRequestIdNotInteger", Reader::LobbyToServer, frame({20, kPwd, "room"})},
        Malformed{"DataSendNotMap", Reader::RoomToServer, frame({13, "r", kPwd})},
        Malformed{"DataSendNoRoomId", Reader::RoomToServer, frame({13, Value::map()})}),
    [](const auto info) { return std::string(info.param.name); });
