// gomoku-bot: a command-line player for multiplayer rooms, using the server's AI.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "protocol/frames.hpp"
#include "protocol/query.hpp"
#include "protocol/state.hpp"
#include "server/ai.hpp"
#include "server/log.hpp"
#include "server/ws_client.hpp"

namespace {

using namespace std::chrono_literals;
namespace log = server::log;

const char* kUsage =
    "usage: gomoku-bot --url ws://HOST:PORT [--room-name NAME | --create NAME] [options]\n"
    "  --room-name NAME   join the listed room with this name (default: the first one it may enter)\n"
    "  --create NAME      create a room with this name and wait for an opponent\n"
    "  --password P       password of the room to join or create\n"
    "  --level N          AI level 0 to 3 (default 2)\n"
    "  --name NAME        player name (default \"Bot\")\n"
    "  --country CODE     country code (default none)\n"
    "  --piece 1|2        piece when creating: 1 X, 2 O (default 1)\n"
    "  --timed            create the room with the turn countdown on\n"
    "  --games N          leave after N finished matches (default: play until the room ends)\n"
    "  --wait S           seconds to wait for a room to join (default 30)\n"
    "  --log-level L      error, warn, info or debug (default info)\n";

// The defaults here are the ones the usage text promises. Player keeps a reference to this struct,
// so it must stay alive until run() has returned. A games value of 0 means no limit.
struct Args {
  std::string url;
  std::string roomName;
  std::string create;
  std::string password;
  std::string name = "Bot";
  std::string country;
  int level = 2;
  int piece = 1;
  bool timed = false;
  long games = 0;
  long waitSeconds = 30;
};

// The whole text must be one decimal number: an empty string, "5x" or " 5" is refused, since
// from_chars skips no blanks and p must reach the end. On failure *out keeps its old value.
bool number(std::string_view s, long min, long max, long* out) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

// Returns -1 when the program should go on, or else its exit status: 0 after --help and 2 for a
// bad command line. main() therefore stops on any result of 0 or more.
int parseArgs(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // This flag takes no value, so it is tested before the check below. Otherwise a final --timed
    // would be refused, and an earlier one would swallow the option after it.
    if (arg == "--timed") {
      a->timed = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "gomoku-bot: %s needs a value\n%s", argv[i], kUsage);
      return 2;
    }
    // From here i stands on the value, which is why the error messages below name the option as
    // argv[i - 1].
    std::string_view v = argv[++i];
    long n = 0;
    bool ok = true;
    if (arg == "--url") a->url = v;
    else if (arg == "--room-name") a->roomName = v;
    else if (arg == "--create") a->create = v;
    else if (arg == "--password") a->password = v;
    else if (arg == "--name") a->name = v;
    else if (arg == "--country") a->country = v;
    else if (arg == "--level") { ok = number(v, 0, 3, &n); a->level = static_cast<int>(n); }
    else if (arg == "--piece") { ok = number(v, 1, 2, &n); a->piece = static_cast<int>(n); }
    else if (arg == "--games") { ok = number(v, 0, 1000000, &a->games); }
    else if (arg == "--wait") { ok = number(v, 0, 86400, &a->waitSeconds); }
    else if (arg == "--log-level") {
      log::Level l;
      ok = log::parseLevel(v, &l);
      // The level takes effect while parsing is still going on, even if a later option turns out
      // to be bad.
      if (ok) log::setLevel(l);
    } else {
      std::fprintf(stderr, "gomoku-bot: unknown option %s\n%s", argv[i - 1], kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "gomoku-bot: bad value for %s\n", argv[i - 1]);
      return 2;
    }
  }
  // A URL is required, and joining by name excludes creating. With neither name given, main()
  // looks for the first room it can enter.
  if (a->url.empty() || (!a->roomName.empty() && !a->create.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  return -1;
}

// The next lobby frame, skipping nothing: nullopt on time-out or close.
std::optional<proto::LobbyToClient> readLobby(server::WsClient& ws, std::chrono::milliseconds timeout) {
  auto bytes = ws.read(timeout);
  if (!bytes) return std::nullopt;
  auto d = proto::decodeLobbyToClient(*bytes);
  if (!d) {
    log::warn("bot: bad lobby frame (", d.error, ")");
    // A frame that cannot be decoded comes back as OtherFrame because callers read nullopt as a
    // time-out or a closed connection, and would give up on it.
    return proto::LobbyToClient{proto::OtherFrame{}};
  }
  return *d.frame;
}

// Plays one seat over an open room connection. Listeners run by apply() only record what the
// server reported, in the board, the counters and the flags; act() then does the choosing and
// sending once the update is committed. The listeners capture this, so a Player must stay at the
// address where it was built.
class Player {
 public:
  Player(const Args& args, server::WsClient& room, std::string roomId)
      : args_(args), room_(room), roomId_(std::move(roomId)) {
    // Event data arrives as JSON text inside a state value. A missing value, a non-string, empty
    // text and anything but a JSON object all give nullopt, which the listeners ignore. Parsing
    // runs with exceptions off, so broken text ends up at the is_object() test.
    const auto json = [](const std::optional<proto::Value>* v) -> std::optional<nlohmann::json> {
      if (v == nullptr || !v->has_value()) return std::nullopt;
      const std::string* text = (*v)->asString();
      if (text == nullptr || text->empty()) return std::nullopt;
      auto j = nlohmann::json::parse(*text, nullptr, false);
      if (!j.is_object()) return std::nullopt;
      return j;
    };
    // The helper is captured by copy because it is a local of the constructor, while the listeners
    // live as long as the Player.
    listeners_.add("ready2StartEvent/:id/:data", [this, json](const proto::ListenerCall& c) {
      auto j = json(c.value);
      if (!j) return;
      // This seat is the first player when id01 is its own session id, and otherwise it is taken
      // as the second. That needs session_ to be set by the join frame beforehand.
      const bool first = j->value("id01", "") == session_;
      piece_ = first ? j->value("pieceType01", 0) : j->value("pieceType02", 0);
      log::info("bot: opponent ", log::quoted(j->value(first ? "name02" : "name01", "")), ", playing piece ", piece_);
      wantReady_ = true;
    });
    listeners_.add("startGameEvent/:id/:data", [this, json](const proto::ListenerCall& c) {
      // The board is emptied when a match starts, not when one ends, so the final position stays
      // until then.
      if (json(c.value)) board_.clear();
    });
    listeners_.add("changeTurnEvent/:id/:data", [this, json](const proto::ListenerCall& c) {
      if (auto j = json(c.value)) myTurn_ = j->value("nextTurn", "") == session_;
    });
    listeners_.add("updateMoveEvent/:id/:data", [this, json](const proto::ListenerCall& c) {
      auto j = json(c.value);
      if (!j) return;
      // act() has already placed the bot's own move, so the report of that move meets a taken cell
      // and place() leaves the board as it is. The opponent's moves enter the board here.
      board_.place(j->value("x", -1), j->value("y", -1), j->value("pieceType", 0));
      // Any reported move ends the turn; a changeTurnEvent naming this session gives it back.
      myTurn_ = false;
    });
    listeners_.add("gameOverEvent/:id/:data", [this, json](const proto::ListenerCall& c) {
      auto j = json(c.value);
      if (!j) return;
      const int event = j->value("event", 0);
      myTurn_ = false;
      // Event 5 closes the play of the room as a whole, so it returns before the match counter and
      // asks for no new match.
      if (event == 5) {
        log::info("bot: the room's play ended");
        ended_ = true;
        return;
      }
      ++games_;
      const std::string winner = j->value("winner", "");
      log::info("bot: match ", games_, event == 3 ? " drawn" : (winner == session_ ? " won" : " lost"));
      // act() turns this into a readyToStart, or into leaving when the --games limit has been
      // reached.
      wantReady_ = true;
    });
  }

  // Plays until the room ends or closes; the exit status.
  int run() {
    while (!ended_) {
      // The read gives up after a second. No bytes on an open connection just means a quiet
      // second, while no bytes on a closed one ends the run with status 0.
      auto bytes = room_.read(1s);
      if (!bytes) {
        if (!room_.isOpen()) {
          log::info("bot: the server closed the room connection");
          return 0;
        }
        continue;
      }
      auto d = proto::decodeRoomToClient(*bytes);
      if (!d) {
        log::warn("bot: bad room frame (", d.error, ")");
        continue;
      }
      // Only a room error makes handle() return false, and this is the one way for run() to return
      // 1.
      if (!handle(*d.frame)) return 1;
      act();
    }
    // A server that keeps seats for a rejoin would otherwise hold this one.
    if (offersRejoin()) send(proto::Value::map({{"command", "leave"}}));
    room_.close();
    return 0;
  }

 private:
  bool handle(const proto::RoomToClient& frame) {
    if (auto* j = std::get_if<proto::RoomJoinedFrame>(&frame)) {
      session_ = j->sessionId;
      log::info("bot: joined room ", roomId_, " as ", session_);
    } else if (auto* s = std::get_if<proto::RoomStateFrame>(&frame)) {
      apply(state_.setFull(s->encodedState));
    } else if (auto* p = std::get_if<proto::RoomPatchFrame>(&frame)) {
      apply(state_.applyPatch(p->delta));
    } else if (auto* e = std::get_if<proto::RoomErrorFrame>(&frame)) {
      log::error("bot: room error ", log::quoted(e->message));
      return false;
    } else if (std::holds_alternative<proto::RoomLeaveFrame>(frame)) {
      ended_ = true;
    }
    return true;
  }

  // Listeners get the changes before commit() is called on the state. A refused update reaches
  // neither, and play goes on with the next frame.
  void apply(const proto::RoomState::Update& u) {
    if (!u.ok) {
      log::warn("bot: state update refused (", u.error, ")");
      return;
    }
    listeners_.dispatch(u.changes);
    state_.commit();
  }

  void act() {
    if (ended_) return;
    if (wantReady_) {
      // Cleared before sending, so one event leads to one readyToStart even though act() runs
      // after every decoded frame.
      wantReady_ = false;
      // With --games 2, the second gameOverEvent brings games_ to 2. ended_ is then set instead of
      // readying up, and run() goes on to leave and close the room.
      if (args_.games > 0 && games_ >= args_.games) {
        log::info("bot: played ", games_, " matches; leaving");
        ended_ = true;
        return;
      }
      send(proto::Value::map({{"command", "readyToStart"}}));
    }
    if (myTurn_ && server::isPiece(piece_)) {
      // The turn is used up before the search, so it is answered at most once, even when
      // chooseMove() finds nothing.
      myTurn_ = false;
      server::ai::Options o;
      o.level = args_.level;
      if (auto m = server::ai::chooseMove(board_, piece_, o)) {
        // The move goes on the local board without waiting for the server's report, so the next
        // search already counts it.
        board_.place(m->x, m->y, piece_);
        send(proto::Value::map({{"command", "playerMove"}, {"x", m->x}, {"y", m->y}, {"pieceType", piece_}}));
      }
    }
  }

  // False when features or rejoin is missing, is not an integer, or is 0 or less.
  bool offersRejoin() const {
    const proto::Value* features = state_.tree().find("features");
    const proto::Value* rejoin = features != nullptr ? features->find("rejoin") : nullptr;
    return rejoin != nullptr && rejoin->asInt().value_or(0) > 0;
  }

  void send(proto::Value data) { room_.send(proto::encodeFrame(proto::RoomDataSendFrame{roomId_, std::move(data)})); }

  const Args& args_;
  server::WsClient& room_;
  std::string roomId_;
  std::string session_;
  proto::RoomState state_;
  proto::Listeners listeners_;
  server::Board board_;
  int piece_ = 0;
  long games_ = 0;
  bool myTurn_ = false;
  bool wantReady_ = false;
  bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (int rc = parseArgs(argc, argv, &args); rc >= 0) return rc;
  std::string host, path;
  uint16_t port = 0;
  if (!server::parseWsUrl(args.url, &host, &port, &path)) {
    std::fprintf(stderr, "gomoku-bot: --url must look like ws://host:port\n");
    return 2;
  }

  server::WsClient lobby;
  if (!lobby.connect(host, port, "/")) {
    log::error("bot: cannot reach ", args.url, ": ", lobby.error());
    return 1;
  }
  std::string clientId;
  // The client id must be the very first lobby frame. Any other frame, or ten seconds of silence,
  // ends the program.
  if (auto f = readLobby(lobby, 10s); f && std::holds_alternative<proto::UserIdFrame>(*f)) {
    clientId = std::get<proto::UserIdFrame>(*f).clientId;
  } else {
    log::error("bot: the server sent no client id");
    return 1;
  }

  // One counter numbers the list requests and the join request alike, so no id is used twice on
  // this connection.
  uint64_t requestId = 0;
  // Holds the room type when creating and the id of a listed room when joining; the join request
  // takes either.
  std::string target;
  proto::Value options = proto::Value::map();
  if (!args.create.empty()) {
    target = "MultiPlayerRoom";
    options.set("create", true);
    options.set("roomName", args.create);
    options.set("roomMessage", "");
    if (!args.password.empty()) options.set("password", args.password);
    options.set("playerName", args.name);
    options.set("countryCode", args.country);
    options.set("pieceType", args.piece);
    // The value sent is 0 with --timed and 1 without it, so do not read the key as a plain on
    // switch.
    options.set("enableTurnTimeout", args.timed ? 0 : 1);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(args.waitSeconds);
    // Each pass asks for one list and checks the deadline only afterwards, so --wait 0 still looks
    // once.
    while (target.empty()) {
      lobby.send(proto::encodeFrame(proto::RoomListRequestFrame{++requestId, "MultiPlayerRoom"}));
      // Frames other than a room list are skipped, and each new read gets its own five seconds.
      while (auto f = readLobby(lobby, 5s)) {
        auto* list = std::get_if<proto::RoomListFrame>(&*f);
        if (list == nullptr) continue;
        for (const auto& r : list->rooms) {
          const proto::Value* name = r.metadata.find("roomName");
          const bool named = name != nullptr && name->asString() != nullptr && *name->asString() == args.roomName;
          const proto::Value* priv = r.metadata.find("isPrivate");
          // A private room counts as locked only when no password was given. A room asked for by
          // name is taken even if locked, and the server then decides on the join.
          const bool locked = priv != nullptr && priv->asBool().value_or(false) && args.password.empty();
          // Without a name, take the first room it can enter.
          if (named || (args.roomName.empty() && !locked)) {
            target = r.roomId;
            break;
          }
        }
        break;
      }
      if (!lobby.isOpen()) {
        log::error("bot: the lobby connection closed");
        return 1;
      }
      if (target.empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
          log::error("bot: no room to join");
          return 1;
        }
        std::this_thread::sleep_for(1s);
      }
    }
    options.set("create", false);
    if (!args.password.empty()) options.set("password", args.password);
    options.set("playerName", args.name);
    options.set("countryCode", args.country);
  }
  options.set("requestId", static_cast<uint64_t>(++requestId));
  lobby.send(proto::encodeFrame(proto::JoinRequestFrame{target, options}));

  std::string roomId;
  while (roomId.empty()) {
    auto f = readLobby(lobby, 10s);
    if (!f) {
      log::error("bot: no answer to the join request");
      return 1;
    }
    if (auto* ok = std::get_if<proto::JoinAcceptFrame>(&*f)) roomId = ok->roomId;
    if (auto* err = std::get_if<proto::LobbyJoinErrorFrame>(&*f)) {
      log::error("bot: join refused (", err->message, ")");
      return 1;
    }
  }

  server::WsClient room;
  // The query repeats the options of the join request together with the client id from the lobby.
  // The lobby connection is closed only once the room connection is open.
  if (!room.connect(host, port, "/" + roomId + "?" + proto::buildRoomQuery(options, clientId))) {
    log::error("bot: cannot open the room connection: ", room.error());
    return 1;
  }
  lobby.close();
  Player player(args, room, roomId);
  return player.run();
}
