#pragma once
// The rooms of the server: creating and joining by the lobby's join
// requests, listing open multiplayer rooms, finding a room for a room
// connection.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/frames.hpp"
#include "server/room.hpp"

#include <functional>

namespace server {

class Cluster;

class Lobby {
 public:
  explicit Lobby(RoomEnv env);
  ~Lobby();

  struct JoinOutcome {
    bool ok = false;
    std::string roomId;
    std::string reason;  // why a join was refused, fit for a log line
    // A short code for the player's client ("wrong_password", "full", "closed"); empty for the rest.
    std::string code;
  };
  JoinOutcome join(const std::string& clientId, const proto::JoinRequestFrame& request);
  // The same, for a lobby that may have to ask another node of its cluster:
  // `done` runs once, at once for a local room, later for a remote one.
  void joinAsync(const std::string& clientId, const proto::JoinRequestFrame& request,
                 std::function<void(JoinOutcome)> done);

  // Joins the cluster: room ids carry its node id, the list takes in the other
  // nodes' rooms, joins of their rooms are asked of them, and their joins of
  // ours are answered here. Without a cluster the lobby is self-contained.
  void attachCluster(Cluster* cluster);
  // Sends this node's joinable rooms to the cluster (on changes and at each tick).
  void publishToCluster();

  // Open rooms of the type, oldest first, at most `max`.
  std::vector<proto::ListedRoom> list(std::string_view roomType, size_t max) const;
  std::shared_ptr<Room> find(std::string_view roomId) const;
  size_t roomCount() const { return rooms_.size(); }
  // Stops every room's timers and forgets them (server shutting down).
  void shutdown();

 private:
  JoinOutcome createRoom(RoomType type, const std::string& clientId, const proto::Value& options);
  JoinOutcome joinRoom(const std::string& roomId, const std::string& clientId, const proto::Value& options);
  void forget(const std::string& roomId);

  int64_t createdMs(const std::string& roomId) const;

  RoomEnv env_;
  Cluster* cluster_ = nullptr;
  std::unordered_map<std::string, int64_t> createdMs_;  // room id -> creation time, for newest first
  std::unordered_map<std::string, uint64_t> index_;     // room id -> creation number
  std::map<uint64_t, std::shared_ptr<Room>> rooms_;     // by creation number, oldest first
  uint64_t created_ = 0;
};

}  // namespace server
