/*
 * Turns join requests into seats in rooms: a request may create a room here, enter or rejoin one
 * held here, or be passed to the cluster node that owns the room id. The room tables are guarded
 * by mu_, while work on a single room is handed to it through Room::run, so a JoinDone may be
 * called after join() has returned. Rooms report their end through env_.onClosed, which leads back
 * to forget() and so needs mu_ free. In a cluster, creating, reserving and forgetting a room each
 * publish the listed rooms again.
 */
#include "server/lobby.hpp"

#include <algorithm>
#include <chrono>

#include "server/ai.hpp"
#include "server/cluster.hpp"
#include "server/log.hpp"

namespace server {
namespace {

constexpr size_t kRoomIdLength = 9;

// Reads of the join options. A key that is absent gives the default; a key
// present with the wrong type makes the whole request invalid.
class OptionReader {
 public:
  explicit OptionReader(const proto::Value& options) : options_(options) {}

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The pointer refers to a string inside the options, so it is valid only as long as they are.
  // Work that is queued for later has to copy the string first, as joinRoom() does with the token
  // and the password. A nil value counts as absent.
  const std::string* text(const char* key) {
    const proto::Value* v = options_.find(key);
    if (v == nullptr || v->isNil()) return nullptr;
    if (!v->isString()) fail(key);
    return v->asString();
  }
  std::optional<int64_t> integer(const char* key) {
    const proto::Value* v = options_.find(key);
    if (v == nullptr || v->isNil()) return std::nullopt;
    auto i = v->asInt();
    if (!i) fail(key);
    return i;
  }
  std::optional<bool> boolean(const char* key) {
    const proto::Value* v = options_.find(key);
    if (v == nullptr || v->isNil()) return std::nullopt;
    auto b = v->asBool();
    if (!b) fail(key);
    return b;
  }

 private:
  // Keeps the first error only. Callers read all their options and then check ok() once, so a
  // request with several bad options is refused for the one read first.
  void fail(const char* key) {
    if (error_.empty()) error_ = std::string("option \"") + key + "\" has the wrong type";
  }
  const proto::Value& options_;
  std::string error_;
};

// The code is a short machine-readable word beside the readable reason, such as "closed", "full"
// or "wrong_password"; most refusals here leave it empty.
Lobby::JoinOutcome refused(std::string reason, std::string code = {}) {
  return {false, {}, std::move(reason), std::move(code)};
}

// The "playerKey" option. Other servers ignore it, so a bad one is ignored
// here too rather than refusing the join; its value is never logged.
std::optional<PlayerKeyHash> playerKeyOption(const proto::Value& options) {
  const proto::Value* v = options.find("playerKey");
  if (v == nullptr || v->isNil()) return std::nullopt;
  const std::string* text = v->asString();
  // A value that is not a string and a string that hashPlayerKey() rejects end the same way: a
  // warning and no key, so the player joins without one.
  auto hash = text != nullptr ? hashPlayerKey(*text) : std::nullopt;
  if (!hash) log::warn("join: malformed player key ignored");
  return hash;
}

}  // namespace

// Each room gets a copy of env_, so onClosed has to be set here, before the first room is made. It
// captures this, which means the lobby must outlive any call of it. Without contexts of its own
// the lobby runs its rooms on env_.io, so contexts_ and roomsOn_ have at least one entry and
// createRoom() can pick the smallest.
Lobby::Lobby(RoomEnv env, std::vector<asio::io_context*> contexts)
    : env_(std::move(env)), contexts_(std::move(contexts)) {
  if (contexts_.empty()) contexts_.push_back(env_.io);
  roomsOn_.assign(contexts_.size(), 0);
  env_.onClosed = [this](const std::string& id) { forget(id); };
}

Lobby::~Lobby() { shutdown(); }

// Calls done once on each path, either before returning or later from a room or the cluster. The
// two room type names are tested along with the owner, so they mean "create a room here" whatever
// nodeOf() makes of them. An id without an owner, or with this node as owner, is looked up
// locally.
void Lobby::join(const std::string& clientId, const proto::JoinRequestFrame& request, const std::string& address,
                 JoinDone done) {
  if (!request.options.isMap()) return done(refused("options are not a map"));
  const std::string& target = request.roomNameOrId;
  const std::string_view owner = Cluster::nodeOf(target);
  const bool remote = cluster_ && !owner.empty() && owner != cluster_->nodeId() && target != kSinglePlayerRoom &&
                      target != kMultiPlayerRoom;
  if (remote) {
    // Another node holds the room: it is asked, and answers later.
    if (!cluster_->reachable())
      return done(refused("the cluster store is unreachable; joins of other nodes' rooms are refused"));
    if (!cluster_->nodeAlive(owner)) return done(refused("no such room (its node is gone)", "closed"));
    // The target is copied into the callback because the request may be gone by the time the other
    // node answers.
    cluster_->ask(std::string(owner), target, clientId, request.options,
                  [done = std::move(done), target](bool ok, std::string reason) {
                    if (ok) return done({true, target, {}, {}});
                    done(refused("refused by its node: " + reason));
                  });
    return;
  }
  const bool single = request.roomNameOrId == kSinglePlayerRoom;
  if (single || request.roomNameOrId == kMultiPlayerRoom) {
    JoinOutcome outcome;
    {
      // createRoom() and creationAllowed() rely on this lock and do not take it themselves. The
      // outcome is passed to done only after the block ends, so a callback that comes back into
      // the lobby finds mu_ free.
      std::lock_guard lock(mu_);
      // After shutdown a new room's timers would hold the stopping server up.
      outcome = stopped_                  ? refused("the server is stopping")
                : creationAllowed(address) ? createRoom(single ? RoomType::Single : RoomType::Multi, clientId, request.options)
                                           : refused("too many rooms created from this address");
    }
    return done(std::move(outcome));
  }
  joinRoom(request.roomNameOrId, clientId, request.options, std::move(done));
}

// Counts attempts, not rooms: the count goes up before createRoom() looks at the options, so a
// request refused there still uses one up. With a limit of 10, the tenth call in a window gives 10
// <= 10 and passes, the eleventh gives 11 and is refused. The window starts at the first attempt
// and is not extended by later ones. Needs mu_.
bool Lobby::creationAllowed(const std::string& address) {
  const Config& cfg = *env_.config;
  const auto now = std::chrono::steady_clock::now();
  // Forget addresses whose window is over before the table grows large.
  if (creations_.size() > 4096) {
    std::erase_if(creations_, [&](const auto& e) { return now - e.second.windowStart >= cfg.rateWindow; });
  }
  Creations& c = creations_[address];
  // A count of 0 marks an entry that operator[] has just made, whose windowStart means nothing
  // yet.
  if (c.count == 0 || now - c.windowStart >= cfg.rateWindow) {
    c.windowStart = now;
    c.count = 0;
  }
  return ++c.count <= cfg.roomsPerAddressPerWindow;
}

// Called with mu_ held, so it must not call find(), roomCount() or publishToCluster(), which lock
// it again. Everything that can refuse the request comes before the room is made, so a refusal
// leaves the tables as they were.
Lobby::JoinOutcome Lobby::createRoom(RoomType type, const std::string& clientId, const proto::Value& options) {
  const Config& cfg = *env_.config;
  OptionReader opt(options);
  const auto create = opt.boolean("create");
  const std::string* roomName = opt.text("roomName");
  const std::string* roomMessage = opt.text("roomMessage");
  const std::string* password = opt.text("password");
  const std::string* playerName = opt.text("playerName");
  const std::string* country = opt.text("countryCode");
  const auto piece = opt.integer("pieceType");
  const auto aiLevel = opt.integer("aiLevel");
  const auto timeout = opt.integer("enableTurnTimeout");
  if (!opt.ok()) return refused(opt.error());
  if (create && !*create) return refused("a room type named with create=false");
  if (rooms_.size() >= cfg.maxRooms) return refused("the room limit is reached");
  // The clamp comes before the narrowing to int. Without it 4294967297 would turn into 1 and pass
  // as a valid piece; clamped it is 3 and refused. Past this check the plain cast below loses
  // nothing.
  if (piece && !isPiece(static_cast<int>(std::clamp<int64_t>(*piece, 0, 3)))) return refused("pieceType is not 1 or 2");

  RoomSettings settings;
  settings.type = type;
  settings.creatorPiece = piece ? static_cast<int>(*piece) : kPieceX;
  if (type == RoomType::Single) {
    settings.aiLevel = ai::clampLevel(static_cast<int>(std::clamp<int64_t>(aiLevel.value_or(1), -1, 99)));
    // The option has opposite senses in the two room types, but its absence means no countdown in
    // both: the default is 0 here and 1 for multiplayer. A value such as 2 also leaves it off in
    // both.
    settings.turnTimeout = timeout.value_or(0) == 1;  // single player: 1 switches the countdown on
  } else {
    if (roomName == nullptr || trimmed(*roomName).empty()) return refused("no room name");
    if (trimmed(*roomName).size() > cfg.maxRoomNameBytes) return refused("the room name is too long");
    if (password != nullptr && password->size() > cfg.maxPasswordBytes) return refused("the password is too long");
    settings.name = cleanText(*roomName, cfg.maxRoomNameBytes);
    // cleanText() can leave nothing of a name that was not blank before, so emptiness is tested
    // again on the result.
    if (settings.name.empty()) return refused("no room name");
    settings.message = roomMessage != nullptr ? cleanText(*roomMessage, cfg.maxRoomMessageBytes) : std::string();
    // An empty password makes an open room, just as joinRoom() treats an empty one as not given.
    if (password != nullptr && !password->empty()) settings.password = PasswordHash::make(*password);
    settings.turnTimeout = timeout.value_or(1) == 0;  // multiplayer: 0 switches the countdown on
  }

  PlayerRequest creator;
  creator.clientId = clientId;
  creator.name = playerName != nullptr ? cleanText(*playerName, cfg.maxPlayerNameBytes) : std::string();
  if (creator.name.empty()) creator.name = "Player";
  creator.countryCode = country != nullptr ? cleanCountryCode(*country) : std::string();
  creator.playerKey = playerKeyOption(options);
  followProfile(creator);

  std::string id;
  // Draws again while the id is taken in index_, since a duplicate would overwrite the entry of a
  // living room and leave that room beyond the reach of find() and forget().
  do id = cluster_ ? cluster_->newRoomId(randomId(kRoomIdLength)) : randomId(kRoomIdLength);
  while (index_.count(id) != 0);
  // The least busy I/O thread takes the room; its connections follow it there.
  const size_t where = static_cast<size_t>(std::min_element(roomsOn_.begin(), roomsOn_.end()) - roomsOn_.begin());
  RoomEnv env = env_;
  env.io = contexts_[where];
  auto room = Room::create(std::move(env), id, std::move(settings), std::move(creator));
  // Numbers only grow, so the order of rooms_ is the order of creation, which listFrame() walks
  // backwards. The index entry keeps the context too, so that forget() lowers the same counter
  // that is raised here.
  const uint64_t number = ++created_;
  index_[id] = {number, where};
  ++roomsOn_[where];
  rooms_[number] = std::move(room);
  createdMs_[id] = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  // Comes after createdMs_ is filled, because the published entries carry that time.
  publishLocked();
  log::info("room ", id, ": created (", type == RoomType::Single ? kSinglePlayerRoom : kMultiPlayerRoom,
            ", ", rooms_.size(), " rooms)");
  return {true, id, {}, {}};
}

void Lobby::joinRoom(const std::string& roomId, const std::string& clientId, const proto::Value& options,
                     JoinDone done) {
  const Config& cfg = *env_.config;
  OptionReader opt(options);
  const auto create = opt.boolean("create");
  const std::string* password = opt.text("password");
  const std::string* playerName = opt.text("playerName");
  const std::string* country = opt.text("countryCode");
  const std::string* rejoinToken = opt.text("rejoin");
  if (!opt.ok()) return done(refused(opt.error()));
  if (create && *create) return done(refused("create=true with a room id"));
  auto room = find(roomId);
  if (!room) return done(refused("no such room", "closed"));
  if (rejoinToken != nullptr) {
    // From here on the room does the work, so the token is copied; the options may not live until
    // the callback runs. Name, country and player key are not used on this path.
    room->run([clientId, token = *rejoinToken, done = std::move(done)](Room& r) {
      // The seat keeps its name and piece; the token itself never reaches a log.
      int seat = -1;
      if (!r.rejoin(clientId, token, &seat)) return done(refused("no seat to rejoin for that token (token hidden)", "closed"));
      log::info("room ", r.id(), ": seat ", seat + 1, " rejoined by token (token hidden)");
      done({true, r.id(), {}, {}});
    });
    return;
  }
  PlayerRequest player;
  player.clientId = clientId;
  player.name = playerName != nullptr ? cleanText(*playerName, cfg.maxPlayerNameBytes) : std::string();
  if (player.name.empty()) player.name = "Player";
  player.countryCode = country != nullptr ? cleanCountryCode(*country) : std::string();
  player.playerKey = playerKeyOption(options);
  std::optional<std::string> given;
  if (password != nullptr && !password->empty()) given = *password;
  room->run([this, player = std::move(player), given = std::move(given), done = std::move(done)](Room& r) mutable {
    // reserve() takes the player by move, so a copy is kept for followProfile(), which should run
    // only once the seat is really given.
    const PlayerRequest profile = player;
    switch (r.reserve(std::move(player), given ? &*given : nullptr)) {
      case Room::SeatResult::Ok:
        log::info("room ", r.id(), ": seat 2 reserved");
        followProfile(profile);
        publishToCluster();
        return done({true, r.id(), {}, {}});
      case Room::SeatResult::Closed: return done(refused("the room is closed to joins", "closed"));
      case Room::SeatResult::Full: return done(refused("the room is full", "full"));
      case Room::SeatResult::WrongPassword:
        return done(refused(given ? "wrong password" : "no password for a private room", "wrong_password"));
    }
    done(refused("unexpected"));
  });
}

// Gives at most max rooms; a type other than multiplayer gets an empty list. Remote rooms are
// fetched before mu_ is taken. If there are none, the order of rooms_ is enough and nothing has to
// be sorted.
std::string Lobby::listFrame(uint64_t requestId, std::string_view roomType, size_t max) const {
  std::vector<std::string_view> entries;
  if (roomType != kMultiPlayerRoom) return proto::encodeRoomList(requestId, entries);
  std::vector<Cluster::Listed> remote;
  if (cluster_) remote = cluster_->remoteRooms();
  std::lock_guard lock(mu_);
  if (remote.empty()) {
    // Newest first: a player looking for a room just made finds it at the top.
    for (auto it = rooms_.rbegin(); it != rooms_.rend() && entries.size() < max; ++it) {
      if (it->second->listed()) entries.push_back(it->second->listingBytes());
    }
    return proto::encodeRoomList(requestId, entries);
  }
  // This node's rooms as they are now, the others' as the directory last read them, newest first.
  std::vector<std::pair<int64_t, std::string>> all;
  for (const auto& l : remote) all.emplace_back(l.created, proto::encodeListedRoom(l.room));
  for (const auto& [number, room] : rooms_)
    if (room->listed()) all.emplace_back(createdMs(room->id()), room->listingBytes());
  // Sorts by creation time across the nodes, latest first. The views in entries point into the
  // strings of all, so they are taken only after the sort has moved those for the last time.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [created, bytes] : all) {
    if (entries.size() >= max) break;
    entries.push_back(bytes);
  }
  return proto::encodeRoomList(requestId, entries);
}

size_t Lobby::roomCount() const {
  std::lock_guard lock(mu_);
  return rooms_.size();
}

// Sets the pointer without mu_, and join() reads it without mu_ as well, so this belongs before
// the first request. The lobby does not own the cluster.
void Lobby::attachCluster(Cluster* cluster) { cluster_ = cluster; }

void Lobby::publishToCluster() {
  if (!cluster_) return;
  std::lock_guard lock(mu_);
  publishLocked();
}

// Sends the whole list of listed rooms, not a change to it, so a room that is gone or no longer
// listed is simply left out. Needs mu_; publishToCluster() is the form for callers without it.
void Lobby::publishLocked() {
  if (!cluster_) return;
  std::vector<Cluster::Listed> mine;
  for (const auto& [number, room] : rooms_)
    if (room->listed()) mine.push_back({room->listing(), createdMs(room->id())});
  cluster_->publish(std::move(mine));
}

// Needs mu_. An unknown room gives 0, which sorts behind the rooms with a real time.
int64_t Lobby::createdMs(const std::string& roomId) const {
  auto it = createdMs_.find(roomId);
  return it == createdMs_.end() ? 0 : it->second;
}

std::shared_ptr<Room> Lobby::find(std::string_view roomId) const {
  std::lock_guard lock(mu_);
  auto it = index_.find(std::string(roomId));
  if (it == index_.end()) return nullptr;
  auto r = rooms_.find(it->second.number);
  return r != rooms_.end() ? r->second : nullptr;
}

void Lobby::followProfile(const PlayerRequest& player) {
  if (player.playerKey && env_.scores != nullptr) env_.scores->updateProfile(*player.playerKey, player.name, player.countryCode);
}

void Lobby::forget(const std::string& roomId) {
  std::lock_guard lock(mu_);
  auto it = index_.find(roomId);
  // An id not in the index is ignored, which covers a second call and rooms closing after
  // shutdown() has cleared the tables. Without this the counters in roomsOn_ would be lowered
  // below zero.
  if (it == index_.end()) return;
  // Every caller of a room holds its own reference, so erasing here never
  // destroys a room in the middle of one of its calls.
  rooms_.erase(it->second.number);
  --roomsOn_[it->second.context];
  index_.erase(it);
  createdMs_.erase(roomId);
  publishLocked();
  log::debug("room ", roomId, ": forgotten (", rooms_.size(), " rooms)");
}

// May run twice, once by hand and once from the destructor; the second run finds no rooms. The
// rooms are moved out under the lock but stopped after it is released, since a closing room can
// call forget(), which takes mu_.
void Lobby::shutdown() {
  std::map<uint64_t, std::shared_ptr<Room>> rooms;
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
    rooms = std::move(rooms_);
    rooms_.clear();
    index_.clear();
    std::fill(roomsOn_.begin(), roomsOn_.end(), 0);
    createdMs_.clear();
  }
  for (auto& [n, room] : rooms) room->run([](Room& r) { r.shutdown(); });
}

}  // namespace server
