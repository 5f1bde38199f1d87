/*
 * Turns listed rooms into room entries in the same order, leaving out and counting those whose
 * metadata lacks a needed field or holds it in another type.
 */
#include "network/room_list.hpp"

#include <cstdint>
#include <limits>

namespace {

// Saturates instead of wrapping: 3000000000 gives 2147483647, where a plain cast would go
// negative.
int32_t ClampCount(uint64_t n) {
  return n > uint64_t(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                           : static_cast<int32_t>(n);
}

}  // namespace

OfferedRooms RoomsToOffer(const std::vector<proto::ListedRoom>& listed) {
  OfferedRooms out;
  out.rooms.reserve(listed.size());
  for (const proto::ListedRoom& l : listed) {
    // find() also gives nullptr when metadata is not a map, so such a room is left out too.
    const proto::Value* name = l.metadata.find("roomName");
    const proto::Value* message = l.metadata.find("roomMessage");
    const proto::Value* isPrivate = l.metadata.find("isPrivate");
    if (name == nullptr || !name->isString() || message == nullptr || !message->isString() ||
        isPrivate == nullptr || !isPrivate->isBool()) {
      ++out.leftOut;
      continue;
    }
    RoomInfo info;
    info.id = l.roomId;
    info.name = *name->asString();
    info.message = *message->asString();
    info.clients = ClampCount(l.clients);
    info.maxClients = ClampCount(l.maxClients);
    info.isPrivate = *isPrivate->asBool();
    out.rooms.push_back(std::move(info));
  }
  return out;
}
