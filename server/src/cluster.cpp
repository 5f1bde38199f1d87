/*
 * Shares room lists between server nodes through Redis, and lets a node ask the owner of a room to
 * answer a client's request for it. The writer thread sends queued commands, this node's heartbeat
 * and the directory reads, while the reader thread blocks on this node's inbox. Room lists, live
 * nodes and queued jobs are guarded by mutex_; pending asks and their timers are handled on the
 * strand. remoteRooms() and nodeAlive() answer from the last directory read without going to
 * Redis. start() launches both threads and stop() joins them.
 */
#include "server/cluster.hpp"

#include <algorithm>

#include "server/log.hpp"

namespace server {
namespace {

using Commands = std::vector<std::vector<std::string>>;

// A missing value or one that is not an integer counts as 0, so callers cannot tell either from a
// real 0.
int64_t asInt64(const proto::Value* v) {
  if (v == nullptr) return 0;
  auto i = v->asInt();
  return i ? *i : 0;
}

std::string text(const proto::Value* v) {
  const std::string* s = v ? v->asString() : nullptr;
  return s ? *s : std::string();
}

// The room id is left out because it is the field name in the Redis hash; decodeListed() gets it
// back from there. The map keys must match in both functions.
std::string encodeListed(const Cluster::Listed& l) {
  return proto::encode(proto::Value::map({{"clients", l.room.clients},
                                          {"maxClients", l.room.maxClients},
                                          {"metadata", l.room.metadata},
                                          {"created", l.created}}));
}

// Entries come from other nodes, so one that is not a map or has no metadata map is refused, while
// missing counts are read as 0.
std::optional<Cluster::Listed> decodeListed(std::string roomId, std::string_view bytes) {
  auto v = proto::decode(bytes);
  if (!v || !v->isMap()) return std::nullopt;
  const proto::Value* metadata = v->find("metadata");
  if (metadata == nullptr || !metadata->isMap()) return std::nullopt;
  Cluster::Listed l;
  l.room.roomId = std::move(roomId);
  // Negative counts are raised to 0 before the cast, since -1 would turn into a huge unsigned
  // number.
  l.room.clients = static_cast<uint64_t>(std::max<int64_t>(0, asInt64(v->find("clients"))));
  l.room.maxClients = static_cast<uint64_t>(std::max<int64_t>(0, asInt64(v->find("maxClients"))));
  l.room.metadata = *metadata;
  l.created = asInt64(v->find("created"));
  return l;
}

}  // namespace

// One to twelve lowercase letters or digits. With no dash in an id, nodeOf() can split a room id
// at its first dash, and with no colon the parts of a key stay apart.
bool validNodeId(std::string_view id) {
  if (id.empty() || id.size() > 12) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// "a1-xyz" gives "a1", while "xyz", "-xyz" and "A1-xyz" give an empty view. The result points into
// roomId, so it must not outlive that text.
std::string_view Cluster::nodeOf(std::string_view roomId) {
  const size_t dash = roomId.find('-');
  if (dash == std::string_view::npos || dash == 0) return {};
  std::string_view node = roomId.substr(0, dash);
  return validNodeId(node) ? node : std::string_view{};
}

Cluster::Cluster(asio::io_context& io, ClusterOptions options)
    : io_(io), strand_(asio::make_strand(io)), options_(std::move(options)) {}

Cluster::~Cluster() { stop(); }

// key("inbox", "a1") gives "gomoku:inbox:a1". All nodes must build keys the same way to find each
// other's.
std::string Cluster::key(std::string_view kind, std::string_view node) const {
  std::string k = "gomoku:";
  k += kind;
  k += ':';
  k += node;
  return k;
}

void Cluster::start(AskHandler onAsk) {
  // Stored before the threads start, because an inbox entry may call for it as soon as the reader
  // runs.
  onAsk_ = std::move(onAsk);
  writer_ = std::thread([this] { writerLoop(); });
  reader_ = std::thread([this] { readerLoop(); });
  log::info("cluster: node ", options_.nodeId, " joining through redis ", options_.redis.host, ":",
            options_.redis.port);
}

void Cluster::stop() {
  // Only the first call does the joining, so an explicit stop() followed by the destructor is
  // fine. The writer is woken from its wait, while the reader notices at the end of its current
  // BLPOP or pause.
  if (stopping_.exchange(true)) return;
  wake_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (reader_.joinable()) reader_.join();
}

void Cluster::publish(std::vector<Listed> rooms) {
  {
    std::lock_guard lock(mutex_);
    local_ = std::move(rooms);
    // Makes the writer send a heartbeat with the new list right away instead of at the next
    // regular beat.
    localDirty_ = true;
  }
  wake_.notify_all();
}

std::vector<Cluster::Listed> Cluster::remoteRooms() const {
  std::lock_guard lock(mutex_);
  return remote_;
}

bool Cluster::nodeAlive(std::string_view node) const {
  std::lock_guard lock(mutex_);
  return std::find(aliveNodes_.begin(), aliveNodes_.end(), node) != aliveNodes_.end();
}

// The commands of one job stay together and in order: they are sent in one batch, retried together
// and dropped together once the deadline has passed.
void Cluster::enqueue(std::chrono::steady_clock::time_point deadline, Commands commands) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{deadline, std::move(commands)});
  }
  wake_.notify_all();
}

void Cluster::ask(const std::string& node, const std::string& roomId, const std::string& clientId,
                  const proto::Value& options, Answer done) {
  // The pending table lives on the strand; callers may be on any I/O thread.
  if (!strand_.running_in_this_thread()) {
    // The arguments are captured by copy because the caller's references may be gone when the
    // strand gets to this.
    asio::post(strand_, [this, node, roomId, clientId, options, done = std::move(done)]() mutable {
      ask(node, roomId, clientId, options, std::move(done));
    });
    return;
  }
  const uint64_t id = ++nextAsk_;
  // Taken before the timer starts, so the ask is never sent after it fires.
  const auto deadline = std::chrono::steady_clock::now() + options_.askTimeout;
  Pending p;
  p.done = std::move(done);
  p.timer = std::make_unique<asio::steady_timer>(strand_, options_.askTimeout);
  p.timer->async_wait([this, id](boost::system::error_code ec) {
    // Cancelling the timer also runs this handler, with ec set, and that must not count as a
    // time-out.
    if (!ec) finishAsk(id, false, "the node that holds the room did not answer in time");
  });
  pending_.emplace(id, std::move(p));
  // The options go to the owner as they came (they may hold the room
  // password); the inbox entry is consumed at once and expires regardless.
  const std::string message = proto::encode(proto::Value::map({{"k", "ask"},
                                                               {"id", id},
                                                               {"from", options_.nodeId},
                                                               {"room", roomId},
                                                               {"client", clientId},
                                                               {"opts", options}}));
  const std::string inbox = key("inbox", node);
  // The expiry covers the whole inbox and is renewed by each push. With an askTimeout of 3000 it
  // is 6000 ms, so the inbox of a node that no longer reads disappears by itself.
  enqueue(deadline, {{"RPUSH", inbox, message}, {"PEXPIRE", inbox, std::to_string(options_.askTimeout.count() * 2)}});
}

void Cluster::finishAsk(uint64_t id, bool ok, std::string reason) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;  // answered already, or timed out
  // The callback is moved out and called last, after the entry is erased, so it may start another
  // ask without disturbing this one. Whichever of answer and timer comes second finds no entry.
  Answer done = std::move(it->second.done);
  it->second.timer->cancel();
  pending_.erase(it);
  if (done) done(ok, std::move(reason));
}

// Runs on the reader thread. It only decodes here and posts the rest to the strand, where the
// pending table is kept and onAsk_ is called.
void Cluster::handleInbox(const std::string& bytes) {
  auto v = proto::decode(bytes);
  if (!v || !v->isMap()) {
    log::warn("cluster: a malformed inbox entry was dropped");
    return;
  }
  const std::string kind = text(v->find("k"));
  const int64_t id = asInt64(v->find("id"));
  if (kind == "re") {
    const proto::Value* okv = v->find("ok");
    const bool ok = okv && okv->asBool().value_or(false);
    std::string why = text(v->find("why"));
    asio::post(strand_, [this, id, ok, why = std::move(why)]() mutable {
      finishAsk(static_cast<uint64_t>(id), ok, std::move(why));
    });
    return;
  }
  if (kind != "ask") {
    log::warn("cluster: an inbox entry of unknown kind was dropped");
    return;
  }
  std::string from = text(v->find("from"));
  // The name becomes part of the key the reply is pushed to, so it has to be a valid node id.
  if (!validNodeId(from)) {
    log::warn("cluster: a request from an unnamed node was dropped");
    return;
  }
  std::string room = text(v->find("room"));
  std::string client = text(v->find("client"));
  const proto::Value* opts = v->find("opts");
  proto::Value options = opts && opts->isMap() ? *opts : proto::Value::map();
  asio::post(strand_, [this, id, from = std::move(from), room = std::move(room), client = std::move(client),
                   options = std::move(options)]() mutable {
    if (!onAsk_) return;
    // The answer may come later and from another thread: id and from are held by value, and
    // enqueue() takes the lock itself.
    onAsk_(room, client, options, [this, id, from](bool ok, std::string reason) {
      const std::string message = proto::encode(proto::Value::map({{"k", "re"}, {"id", id}, {"ok", ok}, {"why", reason}}));
      const std::string inbox = key("inbox", from);
      // The asker's own wait started before ours; it is over by this deadline.
      enqueue(std::chrono::steady_clock::now() + options_.askTimeout,
              {{"RPUSH", inbox, message}, {"PEXPIRE", inbox, std::to_string(options_.askTimeout.count() * 2)}});
    });
  });
}

void Cluster::readerLoop() {
  // The reader has a link of its own because a blocking BLPOP would hold up the writer's commands
  // on a shared one.
  RedisLink link(options_.redis, options_.redisTimeout);
  // BLPOP waits up to 1 s on the server; the socket waits a little longer.
  link.setReadTimeout(std::chrono::milliseconds(1500));
  const std::string inbox = key("inbox", options_.nodeId);
  while (!stopping_) {
    auto reply = link.command({"BLPOP", inbox, "1"});
    if (!reply) {
      // No reply means the link failed, so the pause keeps the loop from spinning while Redis is
      // away.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    // BLPOP answers with the key and the value. A wait that ran out gives no such pair and is
    // passed over.
    if (reply->type == RedisReply::Type::Array && reply->elements.size() == 2) handleInbox(reply->elements[1].text);
  }
}

void Cluster::heartbeat(RedisLink& link) {
  std::vector<Listed> rooms;
  {
    std::lock_guard lock(mutex_);
    rooms = local_;
    // Cleared in the same lock that copies the list, so a publish() during the sending sets it
    // again and brings another beat.
    localDirty_ = false;
  }
  const std::string ttl = std::to_string(options_.nodeTtl.count());
  const std::string roomsKey = key("rooms", options_.nodeId);
  Commands c;
  c.push_back({"SET", key("node", options_.nodeId), options_.advertise.empty() ? options_.nodeId : options_.advertise,
               "PX", ttl});
  // Repeated on each beat because another node may have removed this name while the keys were
  // expired.
  c.push_back({"SADD", "gomoku:nodes", options_.nodeId});
  // The transaction hides the moment between DEL and HSET, when a reader would see no rooms. The
  // DEL is what drops rooms that have closed.
  c.push_back({"MULTI"});
  c.push_back({"DEL", roomsKey});
  // HSET without fields is an error in Redis, so an empty list just leaves the key deleted.
  if (!rooms.empty()) {
    std::vector<std::string> hset{"HSET", roomsKey};
    for (const auto& r : rooms) {
      hset.push_back(r.room.roomId);
      hset.push_back(encodeListed(r));
    }
    c.push_back(std::move(hset));
    c.push_back({"PEXPIRE", roomsKey, ttl});
  }
  c.push_back({"EXEC"});
  auto replies = link.pipeline(c);
  reachable_ = replies.has_value();
}

void Cluster::readDirectory(RedisLink& link) {
  auto members = link.command({"SMEMBERS", "gomoku:nodes"});
  if (!members || members->type != RedisReply::Type::Array) {
    // Without the member set, both lists are emptied, so no remote room is offered. If only the
    // second read fails, the lists from the last refresh stay.
    reachable_ = false;
    std::lock_guard lock(mutex_);
    remote_.clear();
    aliveNodes_.clear();
    return;
  }
  std::vector<std::string> nodes;
  for (const auto& m : members->elements)
    if (validNodeId(m.text)) nodes.push_back(m.text);
  Commands c;
  for (const auto& n : nodes) {
    c.push_back({"EXISTS", key("node", n)});
    c.push_back({"HGETALL", key("rooms", n)});
  }
  auto replies = link.pipeline(c);
  if (!replies) {
    reachable_ = false;
    return;
  }
  std::vector<Listed> remote;
  std::vector<std::string> alive;
  Commands cleanup;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // Each node has two replies in a row, so node 3 has its EXISTS at index 6 and its HGETALL at
    // index 7.
    const bool isAlive = (*replies)[2 * i].integer == 1;
    const RedisReply& hash = (*replies)[2 * i + 1];
    if (!isAlive) {
      // Gone for good when its room list has expired too.
      if (hash.elements.empty()) cleanup.push_back({"SREM", "gomoku:nodes", nodes[i]});
      continue;
    }
    alive.push_back(nodes[i]);
    // This node counts as alive, but its rooms are left out because the list is for rooms held
    // elsewhere.
    if (nodes[i] == options_.nodeId) continue;
    // HGETALL comes back flat, as field, value, field, value.
    for (size_t j = 0; j + 1 < hash.elements.size(); j += 2) {
      const std::string& roomId = hash.elements[j].text;
      if (nodeOf(roomId) != nodes[i]) continue;  // a node lists only its own rooms
      if (auto l = decodeListed(roomId, hash.elements[j + 1].text)) remote.push_back(std::move(*l));
    }
  }
  if (!cleanup.empty()) link.pipeline(cleanup);
  reachable_ = true;
  std::lock_guard lock(mutex_);
  remote_ = std::move(remote);
  aliveNodes_ = std::move(alive);
}

void Cluster::writerLoop() {
  // How soon a batch that found Redis away is tried again (the link itself
  // reconnects at most every half second).
  constexpr auto kResend = std::chrono::milliseconds(100);
  RedisLink link(options_.redis, options_.redisTimeout);
  auto nextBeat = std::chrono::steady_clock::now();
  auto nextRead = nextBeat;
  std::vector<Job> unsent;
  while (!stopping_) {
    std::vector<Job> jobs = std::move(unsent);
    unsent.clear();
    bool beat = false;
    {
      std::unique_lock lock(mutex_);
      auto until = std::min(nextBeat, nextRead);
      // With a failed batch waiting, the sleep is cut to 100 ms even if no beat or read is due.
      if (!jobs.empty()) until = std::min(until, std::chrono::steady_clock::now() + kResend);
      wake_.wait_until(lock, until, [&] { return stopping_ || !jobs_.empty() || localDirty_; });
      if (stopping_) break;
      // New jobs go behind the unsent ones, so commands keep the order in which they were queued.
      for (auto& job : jobs_) jobs.push_back(std::move(job));
      jobs_.clear();
      beat = localDirty_;
    }
    // Dropped at the first miss, an answer sent as Redis comes back would
    // leave the asker to time out while the owner holds a seat for it. One
    // past its deadline is of no use to anyone: an ask sent that late would
    // hold a seat for a player told it failed. So the deadline is checked
    // before every try, the first included.
    const auto sendBy = std::chrono::steady_clock::now();
    const auto expired =
        std::stable_partition(jobs.begin(), jobs.end(), [&](const Job& j) { return sendBy < j.deadline; });
    size_t lost = 0;
    // Counts commands, not jobs: two lost asks of two commands each are logged as 4.
    for (auto it = expired; it != jobs.end(); ++it) lost += it->commands.size();
    jobs.erase(expired, jobs.end());
    if (!jobs.empty()) {
      Commands batch;
      // Copied rather than moved, since the jobs are needed again if the pipeline fails.
      for (const auto& job : jobs) batch.insert(batch.end(), job.commands.begin(), job.commands.end());
      if (!link.pipeline(batch)) {
        reachable_ = false;
        unsent = std::move(jobs);
      }
    }
    if (lost > 0) log::warn("cluster: ", lost, " commands to redis were lost (unreachable until their deadline)");
    const auto now = std::chrono::steady_clock::now();
    if (beat || now >= nextBeat) {
      heartbeat(link);
      nextBeat = now + options_.heartbeat;
    }
    if (now >= nextRead) {
      readDirectory(link);
      nextRead = now + options_.directoryRefresh;
    }
  }
  // A node that stops leaves at once instead of waiting for its keys to expire.
  link.pipeline({{"DEL", key("node", options_.nodeId)}, {"DEL", key("rooms", options_.nodeId)},
                 {"SREM", "gomoku:nodes", options_.nodeId}});
}

}  // namespace server
