#pragma once
// Which listed rooms the room list offers, and as what. Pure: no connection,
// no log; the caller says how many were left out.

#include <vector>

#include "core/game_types.hpp"
#include "protocol/frames.hpp"

struct OfferedRooms {
  std::vector<RoomInfo> rooms;
  int leftOut = 0;  // rooms we cannot describe or whose privacy is unknown
};

// A room is offered only with a text name, a text message and a true/false
// privacy flag: a room of unknown privacy might ask for a password we never
// offered to type. Player counts beyond int32 are clamped.
OfferedRooms RoomsToOffer(const std::vector<proto::ListedRoom>& listed);
