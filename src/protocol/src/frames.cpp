/*
 * Turns frame structs into MessagePack arrays and back, with the frame code as element 0. The
 * encodeFrame overloads go through build; encodeRoomList joins rooms that were encoded beforehand.
 * The decoders run readRaw, switch on the code, check the element count before they touch a
 * further element, and return either a frame or an error text. The same code has different layouts
 * by sender and direction (JOIN_ROOM has two or three elements), so bytes must go to the decoder
 * for their own direction. A code the decoder doesn't know comes back as an OtherFrame, not as an
 * error.
 */
#include "protocol/frames.hpp"

#include <string_view>

#include "codec_detail.hpp"

namespace proto {

namespace {

using detail::Packer;
using detail::packBin;
using detail::packStr;

// The element count includes the code, so fill must write exactly elements - 1 values: two for
// build(3, ...). Nothing here checks that, and a mismatch would leave the array header at odds
// with what follows it.
template <class Fill>
std::string build(uint32_t elements, Code code, Fill&& fill) {
  std::string out;
  Packer pk(out);
  pk.pack_array(elements);
  pk.pack_uint8(static_cast<uint8_t>(code));
  fill(pk);
  return out;
}

}  // namespace

std::string encodeFrame(const UserIdFrame& f) {
  return build(2, Code::USER_ID, [&](Packer& pk) { packStr(pk, f.clientId); });
}

std::string encodeFrame(const JoinAcceptFrame& f) {
  return build(3, Code::JOIN_ROOM, [&](Packer& pk) {
    packStr(pk, f.roomId);
    pk.pack_uint64(f.requestId);
  });
}

std::string encodeFrame(const LobbyJoinErrorFrame& f) {
  return build(3, Code::JOIN_ERROR, [&](Packer& pk) {
    // The nil keeps the reason's place, so that the message stays element 2. decodeLobbyToClient
    // reads it back as an empty reason.
    if (f.reason.empty()) {
      pk.pack_nil();
    } else {
      packStr(pk, f.reason);
    }
    packStr(pk, f.message);
  });
}

namespace {
void packListedRoom(Packer& pk, const ListedRoom& r) {
  pk.pack_map(4);
  packStr(pk, "roomId");
  packStr(pk, r.roomId);
  packStr(pk, "clients");
  pk.pack_uint64(r.clients);
  packStr(pk, "maxClients");
  pk.pack_uint64(r.maxClients);
  packStr(pk, "metadata");
  // Metadata that isn't a map goes out as an empty one, since readRooms accepts only a map or nil
  // there.
  detail::encodeInto(pk, r.metadata.isMap() ? r.metadata : Value::map());
}
}  // namespace

std::string encodeFrame(const RoomListFrame& f) {
  return build(3, Code::ROOM_LIST, [&](Packer& pk) {
    pk.pack_uint64(f.requestId);
    pk.pack_array(static_cast<uint32_t>(f.rooms.size()));
    for (const ListedRoom& r : f.rooms) packListedRoom(pk, r);
  });
}

// Encodes one room exactly as it stands inside a RoomListFrame, so the result can be kept and
// given to encodeRoomList again and again.
std::string encodeListedRoom(const ListedRoom& r) {
  std::string out;
  Packer pk(out);
  packListedRoom(pk, r);
  return out;
}

// Builds the same layout as encodeFrame(RoomListFrame) from rooms already encoded. Each piece must
// be exactly one encoded value, as encodeListedRoom makes it, because the array header counts it
// as one element.
std::string encodeRoomList(uint64_t requestId, const std::vector<std::string_view>& encodedRooms) {
  // 16 covers the longest header: 1 byte for the outer array, 1 for the code, up to 9 for the
  // request id and up to 5 for the room array.
  size_t total = 16;
  for (std::string_view e : encodedRooms) total += e.size();
  std::string out;
  out.reserve(total);
  Packer pk(out);
  pk.pack_array(3);
  pk.pack_uint8(static_cast<uint8_t>(Code::ROOM_LIST));
  pk.pack_uint64(requestId);
  pk.pack_array(static_cast<uint32_t>(encodedRooms.size()));
  for (std::string_view e : encodedRooms) pk.raw(e.data(), e.size());
  return out;
}

std::string encodeFrame(const JoinRequestFrame& f) {
  return build(3, Code::JOIN_ROOM, [&](Packer& pk) {
    packStr(pk, f.roomNameOrId);
    // The receiving side refuses options that aren't a map (see textThenMap), so any other kind is
    // sent as an empty map.
    detail::encodeInto(pk, f.options.isMap() ? f.options : Value::map());
  });
}

std::string encodeFrame(const RoomListRequestFrame& f) {
  return build(3, Code::ROOM_LIST, [&](Packer& pk) {
    pk.pack_uint64(f.requestId);
    packStr(pk, f.roomName);
  });
}

std::string encodeFrame(const RoomJoinedFrame& f) {
  return build(2, Code::JOIN_ROOM, [&](Packer& pk) { packStr(pk, f.sessionId); });
}

std::string encodeFrame(const RoomErrorFrame& f) {
  return build(2, Code::JOIN_ERROR, [&](Packer& pk) { packStr(pk, f.message); });
}

std::string encodeFrame(const RoomLeaveFrame&) {
  return build(1, Code::LEAVE_ROOM, [](Packer&) {});
}

std::string encodeFrame(const RoomDataFrame& f) {
  return build(2, Code::ROOM_DATA, [&](Packer& pk) { detail::encodeInto(pk, f.data); });
}

std::string encodeFrame(const RoomStateFrame& f) {
  return build(2, Code::ROOM_STATE, [&](Packer& pk) { packBin(pk, f.encodedState); });
}

std::string encodeFrame(const RoomPatchFrame& f) {
  return build(2, Code::ROOM_STATE_PATCH, [&](Packer& pk) {
    // The delta goes out as an array of numbers, not as binary. A byte below 128 takes one byte
    // and any other takes two: 0x05 stays 05, 0xc8 becomes cc c8. quickPatch reads just these two
    // forms.
    pk.pack_array(static_cast<uint32_t>(f.delta.size()));
    for (char c : f.delta) pk.pack_uint8(static_cast<uint8_t>(c));
  });
}

// Unlike join options, the data is packed as it is, whatever its kind; decodeRoomToServer accepts
// only a map here.
std::string encodeFrame(const RoomDataSendFrame& f) {
  return build(3, Code::ROOM_DATA, [&](Packer& pk) {
    packStr(pk, f.roomId);
    detail::encodeInto(pk, f.data);
  });
}

namespace {

// A frame read as far as its code; the element checks below refer to it.
struct Raw {
  Value value;  // known to be a non-empty array
  uint64_t code = 0;
  // Dereferences without a test, which is valid only once readRaw has established that value is an
  // array.
  Array& items() { return *value.asArray(); }
  const Array& items() const { return *value.asArray(); }
};

template <class T>
Decoded<T> failure(std::string why) {
  Decoded<T> d;
  d.error = std::move(why);
  return d;
}

template <class T, class F>
Decoded<T> success(F&& frame) {
  Decoded<T> d;
  d.frame.emplace(std::forward<F>(frame));
  return d;
}

// Sets error whenever it returns nullopt. On success it guarantees what the later checks build on:
// value is a non-empty array and code is its first element.
std::optional<Raw> readRaw(std::string_view bytes, std::string& error) {
  std::string why;
  std::optional<Value> v = decode(bytes, &why);
  if (!v) {
    error = "undecodable frame: " + why;
    return std::nullopt;
  }
  Raw raw;
  raw.value = std::move(*v);
  if (!raw.value.isArray()) {
    error = "frame is not an array";
    return std::nullopt;
  }
  if (raw.items().empty()) {
    error = "frame has no code";
    return std::nullopt;
  }
  const auto code = raw.items().front().asUInt();
  if (!code) {
    error = "frame code is not an unsigned integer";
    return std::nullopt;
  }
  raw.code = *code;
  return raw;
}

std::string prefix(uint64_t code) { return "frame " + std::to_string(code) + ": "; }

// Checks the element count; exact unless atLeast.
bool countIs(const Raw& r, size_t n, std::string& error, bool atLeast = false) {
  const size_t have = r.items().size();
  if (have == n || (atLeast && have > n)) return true;
  error = prefix(r.code) + "expected " + (atLeast ? "at least " : "") + std::to_string(n) +
          " elements, got " + std::to_string(have);
  return false;
}

// Doesn't check i, so countIs must have accepted the frame first. The pointer goes into r.value;
// callers copy the text while r is still alive.
const std::string* textAt(const Raw& r, size_t i, std::string& error) {
  const std::string* s = r.items()[i].asString();
  if (s == nullptr) error = prefix(r.code) + "element " + std::to_string(i) + " is not text";
  return s;
}

std::optional<uint64_t> uintAt(const Raw& r, size_t i, std::string& error) {
  auto u = r.items()[i].asUInt();
  if (!u) error = prefix(r.code) + "element " + std::to_string(i) + " is not an unsigned integer";
  return u;
}

// [code, text, map]: the text, or null with the error set (`what`: "options are", say).
const std::string* textThenMap(const Raw& r, const char* what, std::string& error) {
  // The count comes first because the two checks after it index elements 1 and 2.
  if (!countIs(r, 3, error)) return nullptr;
  const std::string* text = textAt(r, 1, error);
  if (text == nullptr) return nullptr;
  if (!r.items()[2].isMap()) {
    error = prefix(r.code) + what + " not a map";
    return nullptr;
  }
  return text;
}

// Moves the whole array, code element included, out of r, so its items can't be read afterwards.
OtherFrame other(Raw& r) { return OtherFrame{r.code, std::move(r.value)}; }

// One bad room refuses the whole list. The error gives its index counted from 0, as in "frame 20:
// room 2 is not a map".
std::optional<std::vector<ListedRoom>> readRooms(const Value& v, std::string& error) {
  const Array* list = v.asArray();
  if (list == nullptr) {
    error = "frame 20: room list is not an array";
    return std::nullopt;
  }
  std::vector<ListedRoom> rooms;
  rooms.reserve(list->size());
  for (size_t i = 0; i < list->size(); ++i) {
    const Value& e = (*list)[i];
    const std::string where = "frame 20: room " + std::to_string(i) + " ";
    if (!e.isMap()) {
      error = where + "is not a map";
      return std::nullopt;
    }
    const Value* id = e.find("roomId");
    const Value* clients = e.find("clients");
    const Value* maxClients = e.find("maxClients");
    const Value* metadata = e.find("metadata");
    if (id == nullptr || !id->isString()) {
      error = where + "has no text roomId";
      return std::nullopt;
    }
    // Presence and kind are both tested here, so the dereferences below can't meet a null pointer
    // or an empty optional.
    if (clients == nullptr || !clients->asUInt() || maxClients == nullptr || !maxClients->asUInt()) {
      error = where + "has no client counts";
      return std::nullopt;
    }
    // A room without metadata is listed with an empty map; metadata of another kind is an error.
    if (metadata != nullptr && !metadata->isNil() && !metadata->isMap()) {
      error = where + "metadata is not a map";
      return std::nullopt;
    }
    ListedRoom room;
    room.roomId = *id->asString();
    room.clients = *clients->asUInt();
    room.maxClients = *maxClients->asUInt();
    if (metadata != nullptr && metadata->isMap()) room.metadata = *metadata;
    rooms.push_back(std::move(room));
  }
  return rooms;
}

// [15, [byte, ...]] read straight into the delta, without a value per byte.
// Anything unusual returns nullopt and takes the general path, which gives
// the same frame or the exact reason for refusing it.
std::optional<std::string> quickPatch(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  // 0x92 is the header of a two-element array. The code is compared as one byte, the form a number
  // below 128 has. The minimum of 3 bytes lets p[2] be read next.
  if (n < 3 || p[0] != 0x92 || p[1] != static_cast<unsigned char>(Code::ROOM_STATE_PATCH)) return std::nullopt;
  size_t pos = 2;
  size_t count = 0;
  // The inner count stands in the low four bits of the marker (0x93 is 3) or in the two or four
  // bytes after it, high byte first: dc 01 2c is 300. The length tests keep these reads inside the
  // input.
  if (p[pos] >= 0x90 && p[pos] <= 0x9f) {
    count = p[pos] & 0x0f;
    pos += 1;
  } else if (p[pos] == 0xdc && n >= pos + 3) {
    count = (size_t{p[pos + 1]} << 8) | p[pos + 2];
    pos += 3;
  } else if (p[pos] == 0xdd && n >= pos + 5) {
    count = (size_t{p[pos + 1]} << 24) | (size_t{p[pos + 2]} << 16) | (size_t{p[pos + 3]} << 8) | p[pos + 4];
    pos += 5;
  } else {
    return std::nullopt;
  }
  // An element takes at least one byte, so a larger count can't be met. Testing it before resize
  // also keeps a few input bytes from causing an allocation of up to 4 GB.
  if (count > n - pos) return std::nullopt;
  std::string delta;
  delta.resize(count);
  for (size_t i = 0; i < count; ++i) {
    if (pos >= n) return std::nullopt;
    const unsigned char b = p[pos];
    // For 92 0f 92 05 cc c8 the count is 2 and pos starts at 3: 05 is taken as it is, cc c8 gives
    // c8, and pos ends at 6, the full length. Wider number forms are left to the general path,
    // even when their value would fit a byte.
    if (b < 0x80) {
      delta[i] = static_cast<char>(b);
      pos += 1;
    } else if (b == 0xcc && pos + 1 < n) {
      delta[i] = static_cast<char>(p[pos + 1]);
      pos += 2;
    } else {
      return std::nullopt;
    }
  }
  // Left-over bytes also go to the general path, so that decode settles how they are treated.
  if (pos != n) return std::nullopt;
  return delta;
}

}  // namespace

// A case breaks out of the switch only after the failed check has set error, so the single failure
// at the end can report it. Texts are copied into the frame because r ends with the call.
Decoded<LobbyToClient> decodeLobbyToClient(std::string_view bytes) {
  using D = LobbyToClient;
  std::string error;
  auto raw = readRaw(bytes, error);
  if (!raw) return failure<D>(error);
  Raw& r = *raw;
  switch (r.code) {
    case static_cast<uint64_t>(Code::USER_ID): {
      if (!countIs(r, 2, error)) break;
      const std::string* id = textAt(r, 1, error);
      if (id == nullptr) break;
      return success<D>(UserIdFrame{*id});
    }
    case static_cast<uint64_t>(Code::JOIN_ROOM): {
      if (!countIs(r, 3, error)) break;
      const std::string* id = textAt(r, 1, error);
      if (id == nullptr) break;
      auto req = uintAt(r, 2, error);
      if (!req) break;
      return success<D>(JoinAcceptFrame{*id, *req});
    }
    case static_cast<uint64_t>(Code::JOIN_ERROR): {
      if (!countIs(r, 3, error)) break;
      const std::string* msg = textAt(r, 2, error);
      if (msg == nullptr) break;
      // Any other kind of element there is ignored, as before; a long text is not a code.
      const Value& reason = r.items()[1];
      const std::string* code = reason.asString();
      return success<D>(LobbyJoinErrorFrame{*msg, code != nullptr && code->size() <= 32 ? *code : std::string()});
    }
    case static_cast<uint64_t>(Code::ROOM_LIST): {
      if (!countIs(r, 3, error)) break;
      auto req = uintAt(r, 1, error);
      if (!req) break;
      auto rooms = readRooms(r.items()[2], error);
      if (!rooms) break;
      return success<D>(RoomListFrame{*req, std::move(*rooms)});
    }
    default: return success<D>(other(r));
  }
  return failure<D>(error);
}

Decoded<RoomToClient> decodeRoomToClient(std::string_view bytes) {
  using D = RoomToClient;
  // A nullopt here is not an error: readRaw then starts again from the first byte, for patches in
  // other forms as well as for all other frames.
  if (auto delta = quickPatch(bytes)) return success<D>(RoomPatchFrame{std::move(*delta)});
  std::string error;
  auto raw = readRaw(bytes, error);
  if (!raw) return failure<D>(error);
  Raw& r = *raw;
  switch (r.code) {
    case static_cast<uint64_t>(Code::JOIN_ROOM): {
      if (!countIs(r, 2, error)) break;
      const std::string* id = textAt(r, 1, error);
      if (id == nullptr) break;
      return success<D>(RoomJoinedFrame{*id});
    }
    case static_cast<uint64_t>(Code::JOIN_ERROR): {
      if (!countIs(r, 2, error)) break;
      const std::string* msg = textAt(r, 1, error);
      if (msg == nullptr) break;
      return success<D>(RoomErrorFrame{*msg});
    }
    case static_cast<uint64_t>(Code::LEAVE_ROOM): {
      if (!countIs(r, 1, error)) break;
      return success<D>(RoomLeaveFrame{});
    }
    case static_cast<uint64_t>(Code::ROOM_DATA): {
      if (!countIs(r, 2, error)) break;
      return success<D>(RoomDataFrame{std::move(r.items()[1])});
    }
    case static_cast<uint64_t>(Code::ROOM_STATE): {
      // Elements after the state are reserved and ignored.
      if (!countIs(r, 2, error, true)) break;
      Binary* bin = r.items()[1].asBinary();
      if (bin == nullptr) {
        error = prefix(r.code) + "state is not binary";
        break;
      }
      // Moved rather than copied, as r is local and not read again.
      return success<D>(RoomStateFrame{std::move(bin->bytes)});
    }
    case static_cast<uint64_t>(Code::ROOM_STATE_PATCH): {
      if (!countIs(r, 2, error)) break;
      const Array* bytesIn = r.items()[1].asArray();
      if (bytesIn == nullptr) {
        error = prefix(r.code) + "delta is not an array";
        break;
      }
      // Serves the patches quickPatch turned down, such as those with elements in a wider number
      // form, and finds the reason when an element is no byte.
      std::string delta;
      delta.reserve(bytesIn->size());
      // A break inside the loop leaves only the loop and not the switch, so this flag carries the
      // failure out.
      bool good = true;
      for (const Value& b : *bytesIn) {
        auto u = b.asUInt();
        if (!u || *u > 255) {
          good = false;
          break;
        }
        delta.push_back(static_cast<char>(*u));
      }
      if (!good) {
        error = prefix(r.code) + "delta holds a non-byte element";
        break;
      }
      return success<D>(RoomPatchFrame{std::move(delta)});
    }
    default: return success<D>(other(r));
  }
  return failure<D>(error);
}

Decoded<LobbyToServer> decodeLobbyToServer(std::string_view bytes) {
  using D = LobbyToServer;
  std::string error;
  auto raw = readRaw(bytes, error);
  if (!raw) return failure<D>(error);
  Raw& r = *raw;
  switch (r.code) {
    case static_cast<uint64_t>(Code::JOIN_ROOM): {
      const std::string* name = textThenMap(r, "options are", error);
      if (name == nullptr) break;
      // name points into element 1 and only element 2 is moved from, so the text is still whole
      // when it is copied.
      return success<D>(JoinRequestFrame{*name, std::move(r.items()[2])});
    }
    case static_cast<uint64_t>(Code::ROOM_LIST): {
      if (!countIs(r, 3, error)) break;
      auto req = uintAt(r, 1, error);
      if (!req) break;
      const std::string* name = textAt(r, 2, error);
      if (name == nullptr) break;
      return success<D>(RoomListRequestFrame{*req, *name});
    }
    default: return success<D>(other(r));
  }
  return failure<D>(error);
}

Decoded<RoomToServer> decodeRoomToServer(std::string_view bytes) {
  using D = RoomToServer;
  std::string error;
  auto raw = readRaw(bytes, error);
  if (!raw) return failure<D>(error);
  Raw& r = *raw;
  switch (r.code) {
    case static_cast<uint64_t>(Code::ROOM_DATA): {
      // Data sent to the room has to be a map, while decodeRoomToClient passes on data of any
      // kind.
      const std::string* id = textThenMap(r, "data is", error);
      if (id == nullptr) break;
      return success<D>(RoomDataSendFrame{*id, std::move(r.items()[2])});
    }
    default: return success<D>(other(r));
  }
  return failure<D>(error);
}

}  // namespace proto
