// Which listed rooms the room list offers: only those it can describe and whose
// privacy it knows, so a password room is never offered as an open one.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "network/room_list.hpp"

namespace {

using proto::ListedRoom;
using proto::Value;

// The default of one player out of two keeps the counts ordinary, so a test passes its own only
// where they matter.
ListedRoom Listed(std::string id, Value metadata, uint64_t clients = 1, uint64_t maxClients = 2) {
  ListedRoom l;
  l.roomId = std::move(id);
  l.clients = clients;
  l.maxClients = maxClients;
  l.metadata = std::move(metadata);
  return l;
}

// Holds all three fields a room needs, each of the right kind. The cases below each take one away
// or change its kind.
Value Meta(bool isPrivate) {
  return Value::map({{"roomName", "Ann's room"}, {"roomMessage", "Come and play"}, {"isPrivate", isPrivate}});
}

TEST(RoomList, OffersDescribedRoomsWithTheirPrivacy) {
  // The locked room is also full, with 2 of 2 players, and is still offered. Rooms keep the order
  // in which they were listed.
  const OfferedRooms out = RoomsToOffer({Listed("open", Meta(false)), Listed("locked", Meta(true), 2, 2)});
  ASSERT_EQ(out.rooms.size(), 2u);
  EXPECT_EQ(out.leftOut, 0);
  EXPECT_EQ(out.rooms[0].id, "open");
  EXPECT_EQ(out.rooms[0].name, "Ann's room");
  EXPECT_EQ(out.rooms[0].message, "Come and play");
  EXPECT_FALSE(out.rooms[0].isPrivate);
  EXPECT_EQ(out.rooms[0].clients, 1);
  EXPECT_EQ(out.rooms[0].maxClients, 2);
  EXPECT_EQ(out.rooms[1].id, "locked");
  EXPECT_TRUE(out.rooms[1].isPrivate);
  EXPECT_EQ(out.rooms[1].clients, 2);
}

TEST(RoomList, LeavesOutRoomsItCannotDescribe) {
  struct Case {
    const char* what;
    Value metadata;
  };
  // Text "false" and the number 0 must not be read as false: a flag of the wrong kind means the
  // privacy is unknown.
  const std::vector<Case> cases = {
      {"no privacy flag", Value::map({{"roomName", "a"}, {"roomMessage", "b"}})},
      {"privacy as text", Value::map({{"roomName", "a"}, {"roomMessage", "b"}, {"isPrivate", "false"}})},
      {"privacy as a number", Value::map({{"roomName", "a"}, {"roomMessage", "b"}, {"isPrivate", 0}})},
      {"no name", Value::map({{"roomMessage", "b"}, {"isPrivate", false}})},
      {"name as a number", Value::map({{"roomName", 7}, {"roomMessage", "b"}, {"isPrivate", false}})},
      {"no message", Value::map({{"roomName", "a"}, {"isPrivate", false}})},
      {"no metadata at all", Value::map()},
  };
  for (const Case& c : cases) {
    // Beside one good room, so a case that slips through shows up as a second room.
    const OfferedRooms out = RoomsToOffer({Listed("bad", c.metadata), Listed("good", Meta(false))});
    // Fatal, because the next line reads the first room and an empty list would have none.
    ASSERT_EQ(out.rooms.size(), 1u) << c.what;
    EXPECT_EQ(out.rooms[0].id, "good") << c.what;
    EXPECT_EQ(out.leftOut, 1) << c.what;
  }
}

TEST(RoomList, ClampsHugePlayerCounts) {
  // Widened before adding, so the sum 2147483652 does not overflow. A plain cast of it to int32_t
  // would give -2147483644, hence the clamp to the maximum.
  const uint64_t huge = uint64_t(std::numeric_limits<int32_t>::max()) + 5;
  const OfferedRooms out = RoomsToOffer({Listed("r", Meta(false), huge, huge)});
  ASSERT_EQ(out.rooms.size(), 1u);
  EXPECT_EQ(out.rooms[0].clients, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(out.rooms[0].maxClients, std::numeric_limits<int32_t>::max());
}

}  // namespace
