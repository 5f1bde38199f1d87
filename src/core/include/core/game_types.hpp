#pragma once
// The words client and server share about a match, and the board cell component.
#include <cstdint>
#include <string>

#include "engine/object.hpp"

// Piece types travel as plain integers; 0 on the board marks an empty cell.
enum class PIECE_TYPE : int32_t {
  PIECE_X = 1,
  PIECE_O = 2,
};

// Codes of the "event" field of the server's game-over update. Only GAME_DRAW,
// WIN_LOST and END_GAME reach client logic.
enum class GAME_EVENTS : int32_t {
  READY_2_START = 0,
  START_GAME = 1,
  CHANGE_TURN = 2,
  GAME_DRAW = 3,
  WIN_LOST = 4,
  END_GAME = 5,
  PLAYER_INFO = 6,
  PLAYER_MOVE = 7,
};

// One player of a room, filled field by field by NetworkManager.
struct Player {
  std::string Id;           // session id in the room; compared as text with MyId
  std::string Name;
  std::string CountryCode;
  int32_t PieceType = 0;    // a PIECE_TYPE value
  bool IsMaster = false;

  PIECE_TYPE GetPieceType() const { return static_cast<PIECE_TYPE>(PieceType); }
};

// One entry of the list of open multiplayer rooms.
struct RoomInfo {
  std::string id;
  std::string name;
  std::string message;
  int32_t clients = 0;
  int32_t maxClients = 0;
  bool isPrivate = false;
};

// Sits on each board cell object; the cell's tap hands it to the match controller.
class CellData : public engine::Component {
 public:
  int32_t x = 0;  // row, 0 at the top
  int32_t y = 0;  // column, 0 at the left
};
