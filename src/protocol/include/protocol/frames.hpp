#pragma once
// The room protocol's frames: one binary WebSocket message each, holding one
// MessagePack array whose first element is the protocol code.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/value.hpp"

namespace proto {

enum class Code : uint8_t {
  USER_ID = 1,
  JOIN_ROOM = 10,
  JOIN_ERROR = 11,
  LEAVE_ROOM = 12,
  ROOM_DATA = 13,
  ROOM_STATE = 14,
  ROOM_STATE_PATCH = 15,
  ROOM_LIST = 20,
  BAD_REQUEST = 50,
};

// The query key that carries the client id on room connections.
inline constexpr const char* kClientIdKey = "clientId";

struct ListedRoom {
  std::string roomId;
  uint64_t clients = 0;
  uint64_t maxClients = 0;
  Value metadata = Value::map();
};

// --- lobby, server to client
struct UserIdFrame { std::string clientId; };                            // [1, id]
struct JoinAcceptFrame { std::string roomId; uint64_t requestId = 0; };  // [10, roomId, requestId]
// [11, reason, message]: clients of the base protocol ignore the reason (nil
// or a short code such as "wrong_password", "full", "closed").
struct LobbyJoinErrorFrame { std::string message; std::string reason; };
struct RoomListFrame { uint64_t requestId = 0; std::vector<ListedRoom> rooms; };  // [20, reqId, rooms]
// --- lobby, client to server
struct JoinRequestFrame { std::string roomNameOrId; Value options = Value::map(); };  // [10, name, options]
struct RoomListRequestFrame { uint64_t requestId = 0; std::string roomName; };         // [20, reqId, name]
// --- room, server to client
struct RoomJoinedFrame { std::string sessionId; };  // [10, sessionId]
struct RoomErrorFrame { std::string message; };     // [11, message]
struct RoomLeaveFrame {};                           // [12]
struct RoomDataFrame { Value data; };               // [13, data]  (server to client)
struct RoomStateFrame { std::string encodedState; };               // [14, bin, ...]
struct RoomPatchFrame { std::string delta; };                      // [15, [ints 0..255]]
// --- room, client to server
struct RoomDataSendFrame { std::string roomId; Value data; };      // [13, roomId, data]

// Encoders (always succeed).
std::string encodeFrame(const UserIdFrame&);
std::string encodeFrame(const JoinAcceptFrame&);
std::string encodeFrame(const LobbyJoinErrorFrame&);
std::string encodeFrame(const RoomListFrame&);
std::string encodeFrame(const JoinRequestFrame&);
std::string encodeFrame(const RoomListRequestFrame&);
std::string encodeFrame(const RoomJoinedFrame&);
std::string encodeFrame(const RoomErrorFrame&);
std::string encodeFrame(const RoomLeaveFrame&);
std::string encodeFrame(const RoomDataFrame&);
std::string encodeFrame(const RoomStateFrame&);
std::string encodeFrame(const RoomPatchFrame&);
std::string encodeFrame(const RoomDataSendFrame&);
// A room list from entries encoded once each by encodeListedRoom, so a server
// answering many listings does not re-encode every room each time.
std::string encodeListedRoom(const ListedRoom&);
std::string encodeRoomList(uint64_t requestId, const std::vector<std::string_view>& encodedRooms);

// A frame that decoded as a MessagePack array but whose code the reader does not
// handle, passed on as a generic message.
struct OtherFrame { uint64_t code = 0; Value frame; };

// What each side reads. Decoders never throw; a malformed frame is an error
// with a reason fit for a log line (it never quotes the frame's text).
using LobbyToClient = std::variant<UserIdFrame, JoinAcceptFrame, LobbyJoinErrorFrame, RoomListFrame, OtherFrame>;
using RoomToClient = std::variant<RoomJoinedFrame, RoomErrorFrame, RoomLeaveFrame, RoomDataFrame,
                                  RoomStateFrame, RoomPatchFrame, OtherFrame>;
using LobbyToServer = std::variant<JoinRequestFrame, RoomListRequestFrame, OtherFrame>;
using RoomToServer = std::variant<RoomDataSendFrame, OtherFrame>;

template <class T>
struct Decoded {
  std::optional<T> frame;
  std::string error;  // set when frame is empty
  explicit operator bool() const { return frame.has_value(); }
};

Decoded<LobbyToClient> decodeLobbyToClient(std::string_view bytes);
Decoded<RoomToClient> decodeRoomToClient(std::string_view bytes);
Decoded<LobbyToServer> decodeLobbyToServer(std::string_view bytes);
Decoded<RoomToServer> decodeRoomToServer(std::string_view bytes);

}  // namespace proto
