#pragma once
// The rooms of the server: creating and joining by the lobby's join
// requests, listing open multiplayer rooms, finding a room for a room
// connection.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/frames.hpp"
#include "server/room.hpp"

namespace server {

class Cluster;

class Lobby {
 public:
  // Rooms are spread over `contexts` (one I/O thread each), a new room on the
  // one holding the fewest; env.io is ignored.
  Lobby(RoomEnv env, std::vector<asio::io_context*> contexts);
  ~Lobby();

  struct JoinOutcome {
    bool ok = false;
    std::string roomId;
    std::string reason;  // why a join was refused, fit for a log line
    // A short code for the player's client ("wrong_password", "full", "closed"); empty for the rest.
    std::string code;
  };
  // Answers a join request through `done`, at once for a new room and from
  // the room's thread for a seat in one. `address` is the requesting peer's,
  // for the per-address creation rate. Safe from any thread.
  using JoinDone = std::function<void(JoinOutcome)>;
  void join(const std::string& clientId, const proto::JoinRequestFrame& request, const std::string& address,
            JoinDone done);

  // Joins the cluster: room ids carry its node id, the list takes in the other
  // nodes' rooms, joins of their rooms are asked of them, and their joins of
  // ours are answered here. Without a cluster the lobby is self-contained.
  void attachCluster(Cluster* cluster);
  // Sends this node's joinable rooms to the cluster (on changes and at each tick).
  void publishToCluster();

  // The ROOM_LIST frame answering a listing: open rooms of the type, newest first, at most `max`.
  std::string listFrame(uint64_t requestId, std::string_view roomType, size_t max) const;
  std::shared_ptr<Room> find(std::string_view roomId) const;
  size_t roomCount() const;
  // Stops every room's timers and forgets them (server shutting down).
  void shutdown();

 private:
  JoinOutcome createRoom(RoomType type, const std::string& clientId, const proto::Value& options);
  bool creationAllowed(const std::string& address);
  void joinRoom(const std::string& roomId, const std::string& clientId, const proto::Value& options, JoinDone done);
  void forget(const std::string& roomId);
  // A ranked player's name and country follow its latest join.
  void followProfile(const PlayerRequest& player);

  int64_t createdMs(const std::string& roomId) const;
  void publishLocked();  // publishToCluster with mu_ held

  RoomEnv env_;
  std::vector<asio::io_context*> contexts_;
  // Guards the tables below; never held while a room runs.
  mutable std::mutex mu_;
  Cluster* cluster_ = nullptr;
  std::unordered_map<std::string, int64_t> createdMs_;  // room id -> creation time, for newest first
  struct Entry {
    uint64_t number;  // creation number
    size_t context;   // index into contexts_
  };
  std::unordered_map<std::string, Entry> index_;        // room id -> where it is
  std::vector<size_t> roomsOn_;                         // rooms per context
  std::map<uint64_t, std::shared_ptr<Room>> rooms_;     // by creation number, oldest first
  uint64_t created_ = 0;
  bool stopped_ = false;  // shut down: no more rooms
  struct Creations {
    std::chrono::steady_clock::time_point windowStart;
    unsigned count = 0;
  };
  std::unordered_map<std::string, Creations> creations_;  // by peer address
};

}  // namespace server
