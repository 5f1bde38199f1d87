#pragma once
// Everything the server can be told on its command line, with the defaults.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace server {

struct Config {
  std::string host = "127.0.0.1";
  uint16_t port = 8080;
  // Plain HTTP GETs are answered with the files under this folder (the
  // browser build); empty: only WebSocket upgrades are taken.
  std::string webRoot;

  // Match timing.
  std::chrono::seconds turnSeconds{30};          // the per-turn countdown when a room has it on
  std::chrono::milliseconds aiDelay{400};        // pause before the AI answers, so its move reads as a move
  std::chrono::milliseconds aiBudget{250};       // thinking time of the strongest AI level
  std::chrono::seconds seatTimeout{30};          // a reserved seat not taken by then is freed
  // A player whose room connection drops in a running room keeps the seat this
  // long (per match) and may rejoin with the seat's token; 0 turns rejoin off.
  std::chrono::seconds rejoinGrace{60};

  // Threads: I/O threads running every connection and room, and the AI's own
  // lower-priority threads; 0 picks the cores this process may use (half of them for the AI).
  unsigned ioThreads = 0;
  unsigned aiThreads = 0;

  // Limits.
  size_t maxRooms = 10000;
  size_t maxConnections = 16384;
  size_t maxConnectionsPerAddress = 64;
  unsigned roomsPerAddressPerWindow = 10;        // rooms one address may create per rate window
  size_t maxFrameBytes = 64 * 1024;
  size_t maxQueuedBytes = 1 << 20;               // per connection; a reader this slow is dropped
  std::chrono::seconds handshakeTimeout{10};
  std::chrono::seconds idleTimeout{60};          // a peer that answers no ping for this long is dropped
  // Our own liveness check on every connection: a ping this often, and a peer
  // that sent nothing (no frame, no pong) for the silence time is closed. 0 = off.
  std::chrono::milliseconds pingInterval{5000};
  std::chrono::milliseconds silenceTimeout{15000};
  size_t maxRoomNameBytes = 64;
  size_t maxRoomMessageBytes = 160;
  size_t maxPlayerNameBytes = 48;
  size_t maxPasswordBytes = 128;
  size_t maxListedRooms = 10000;                 // newest first
  unsigned lobbyRequestsPerWindow = 30;          // joins and listings per connection per window
  unsigned roomMessagesPerWindow = 200;          // room data messages per connection per window
  std::chrono::seconds rateWindow{10};
  unsigned maxBadFrames = 20;                    // a connection sending more is closed

  // Leaderboard.
  bool leaderboard = true;
  std::string dataDir;                           // empty: defaultDataDir()
  unsigned leaderboardReadsPerSecond = 200;      // store reads for uncached ranking answers

  // Cluster: several nodes sharing one Redis (off when redisUrl is empty).
  std::string redisUrl;                          // redis://host:port
  std::string nodeId;                            // a-z and 0-9, 1..12; prefixes this node's room ids
  std::string advertise;                         // how the proxy reaches this node, for the directory
  std::chrono::milliseconds clusterAskTimeout{2000};  // an owning node must answer a seat request by then
};

}  // namespace server
