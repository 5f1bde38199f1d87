// gomoku-server: the reference game server.
#include <sys/resource.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "server/cluster.hpp"
#include "server/log.hpp"
#include "server/server.hpp"
#include "server/web_files.hpp"

namespace {

// The defaults quoted here are plain text, so a default changed in the configuration has to be
// changed here by hand as well.
const char* kUsage =
    "usage: gomoku-server [options]\n"
    "  --host H              address to listen on (default 127.0.0.1)\n"
    "  --port P              port (default 8080; 0 picks a free one)\n"
    "  --log-level L         error, warn, info or debug (default info)\n"
    "  --turn-seconds N      length of a timed turn (default 30)\n"
    "  --ai-delay-ms N       pause before the AI moves (default 400)\n"
    "  --ai-budget-ms N      thinking time of the hard AI (default 250)\n"
    "  --seat-timeout N      seconds a reserved seat waits for its player (default 30)\n"
    "  --idle-timeout N      seconds without an answer to pings before a peer is dropped (default 60)\n"
    "  --rejoin-grace N      seconds a dropped player's seat is kept for a rejoin (default 60; 0 off)\n"
    "  --ping-interval-ms N  ping every connection this often (default 5000; 0 off)\n"
    "  --silence-timeout-ms N  close a connection silent this long (default 15000; 0 off)\n"
    "  --threads N           I/O threads (default: the usable cores)\n"
    "  --ai-threads N        AI threads, below the I/O ones in priority (default: half the cores)\n"
    "  --max-rooms N         (default 10000)\n"
    "  --max-connections N   (default 16384)\n"
    "  --max-connections-per-address N  (default 64)\n"
    "  --rooms-per-address N  rooms one address may create per 10 s (default 10)\n"
    "  --max-listed-rooms N  rooms in one listing, newest first (default 10000)\n"
    "  --max-frame-bytes N   (default 65536)\n"
    "  --web-root DIR        serve the browser game's files from DIR over plain HTTP on the\n"
    "                        same port (default: the installed or built web files, when\n"
    "                        present); --web-root none serves none\n"
    "  --data-dir DIR        where the leaderboard is kept (default $XDG_DATA_HOME/gomoku-server;\n"
    "                        with --redis the cluster's leaderboard is kept in Redis instead)\n"
    "  --no-leaderboard      keep no leaderboard (its HTTP path answers 404)\n"
    "  --redis URL           join a cluster of nodes sharing this Redis (redis://host:port):\n"
    "                        rooms, seats and one leaderboard\n"
    "  --node-id ID          this node's id in the cluster (a-z, 0-9, at most 12)\n"
    "  --advertise HOST:PORT how the cluster's proxy reaches this node\n"
    "On start it prints \"listening on <host>:<port>\". SIGINT or SIGTERM stop it.\n";

// Accepts the text only if all of it is a number within min and max, both included: "80x", an
// empty string and a leading plus sign fail. *out is written on success only, so n in main() stays
// 0 after a failure.
bool parseNumber(std::string_view text, long long min, long long max, long long* out) {
  long long v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

// Reads the options into cfg, checks those that depend on each other, then runs the server until
// it stops. The exit status is 2 for a bad command line, 1 if listening fails and 0 after a normal
// stop or --help. An option given twice takes its last value.
int main(int argc, char** argv) {
  server::Config cfg;
  bool webRootGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    bool hasValue = false;
    // Allows --port=80 beside --port 80. Only the first '=' splits, so a value may contain more of
    // them, and hasValue stays true for an empty value as in --host=.
    if (const size_t eq = arg.find('='); eq != std::string_view::npos && arg.substr(0, 2) == "--") {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      hasValue = true;
    }
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // With a value attached, as in --no-leaderboard=1, this test fails and the option ends up
    // among the unknown ones.
    if (arg == "--no-leaderboard" && !hasValue) {
      cfg.leaderboard = false;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "gomoku-server: %.*s needs a value\n%s", static_cast<int>(arg.size()), arg.data(), kUsage);
        return 2;
      }
      // Takes the next argument whatever it looks like, even if it starts with dashes, and moves i
      // past it so that it is not read as an option.
      value = argv[++i];
    }
    long long n = 0;
    bool ok = true;
    if (arg == "--host") {
      cfg.host = std::string(value);
      ok = !cfg.host.empty();
    } else if (arg == "--port") {
      // Here and below cfg is written even if the parse failed. That does no harm, because the
      // check of ok after the chain ends the program before cfg is used. The ranges also make the
      // narrowing casts lossless.
      ok = parseNumber(value, 0, 65535, &n);
      cfg.port = static_cast<uint16_t>(n);
    } else if (arg == "--log-level") {
      server::log::Level level;
      ok = server::log::parseLevel(value, &level);
      // Takes effect at once, so messages logged later in the start-up already follow it.
      if (ok) server::log::setLevel(level);
    } else if (arg == "--turn-seconds") {
      ok = parseNumber(value, 1, 3600, &n);
      cfg.turnSeconds = std::chrono::seconds(n);
    } else if (arg == "--ai-delay-ms") {
      ok = parseNumber(value, 0, 60000, &n);
      cfg.aiDelay = std::chrono::milliseconds(n);
    } else if (arg == "--ai-budget-ms") {
      ok = parseNumber(value, 1, 10000, &n);
      cfg.aiBudget = std::chrono::milliseconds(n);
    } else if (arg == "--seat-timeout") {
      ok = parseNumber(value, 1, 3600, &n);
      cfg.seatTimeout = std::chrono::seconds(n);
    } else if (arg == "--idle-timeout") {
      ok = parseNumber(value, 2, 86400, &n);
      cfg.idleTimeout = std::chrono::seconds(n);
    } else if (arg == "--rejoin-grace") {
      ok = parseNumber(value, 0, 3600, &n);
      cfg.rejoinGrace = std::chrono::seconds(n);
    } else if (arg == "--ping-interval-ms") {
      ok = parseNumber(value, 0, 600000, &n);
      cfg.pingInterval = std::chrono::milliseconds(n);
    } else if (arg == "--silence-timeout-ms") {
      ok = parseNumber(value, 0, 3600000, &n);
      cfg.silenceTimeout = std::chrono::milliseconds(n);
    } else if (arg == "--max-rooms") {
      ok = parseNumber(value, 1, 1000000, &n);
      cfg.maxRooms = static_cast<size_t>(n);
    } else if (arg == "--max-connections") {
      ok = parseNumber(value, 1, 1000000, &n);
      cfg.maxConnections = static_cast<size_t>(n);
    } else if (arg == "--threads") {
      ok = parseNumber(value, 1, 256, &n);
      cfg.ioThreads = static_cast<unsigned>(n);
    } else if (arg == "--ai-threads") {
      ok = parseNumber(value, 1, 256, &n);
      cfg.aiThreads = static_cast<unsigned>(n);
    } else if (arg == "--max-connections-per-address") {
      ok = parseNumber(value, 1, 1000000, &n);
      cfg.maxConnectionsPerAddress = static_cast<size_t>(n);
    } else if (arg == "--rooms-per-address") {
      ok = parseNumber(value, 1, 1000000, &n);
      cfg.roomsPerAddressPerWindow = static_cast<unsigned>(n);
    } else if (arg == "--max-listed-rooms") {
      ok = parseNumber(value, 1, 1000000, &n);
      cfg.maxListedRooms = static_cast<size_t>(n);
    } else if (arg == "--web-root") {
      // Remembers that the option was there, since an empty webRoot alone could mean either "none"
      // or "not given", and only the latter gets the default directory. A directory that is really
      // called none can be given as ./none.
      webRootGiven = true;
      cfg.webRoot = value == "none" ? std::string() : std::string(value);
      ok = value == "none" || std::filesystem::is_directory(cfg.webRoot);
    } else if (arg == "--data-dir") {
      cfg.dataDir = std::string(value);
      ok = !cfg.dataDir.empty();
    } else if (arg == "--redis") {
      std::string why;
      // Parsed here only to refuse a bad address at start with its reason; cfg keeps the text, not
      // the parsed result.
      ok = server::parseRedisUrl(value, &why).has_value();
      if (!ok) std::fprintf(stderr, "gomoku-server: %s\n", why.c_str());
      cfg.redisUrl = std::string(value);
    } else if (arg == "--node-id") {
      ok = server::validNodeId(value);
      cfg.nodeId = std::string(value);
    } else if (arg == "--advertise") {
      ok = !value.empty() && value.size() <= 255;
      cfg.advertise = std::string(value);
    } else if (arg == "--max-frame-bytes") {
      ok = parseNumber(value, 1024, 16 << 20, &n);
      cfg.maxFrameBytes = static_cast<size_t>(n);
    } else {
      std::fprintf(stderr, "gomoku-server: unknown option %.*s\n%s", static_cast<int>(arg.size()), arg.data(), kUsage);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "gomoku-server: bad value for %.*s\n", static_cast<int>(arg.size()), arg.data());
      return 2;
    }
  }

  // Checked after the loop because the two options may come in either order and one may be left at
  // its default. With pings every 5000 ms, a silence limit of 5000 ms or less could close a
  // healthy connection before its next ping was due. If either is 0, that feature is off and there
  // is nothing to compare.
  if (cfg.pingInterval.count() > 0 && cfg.silenceTimeout.count() > 0 && cfg.silenceTimeout <= cfg.pingInterval) {
    std::fprintf(stderr, "gomoku-server: --silence-timeout-ms must be longer than --ping-interval-ms\n");
    return 2;
  }
  // Each connection is a descriptor: allow as many as the hard limit does.
  rlimit files{};
  // Raises only the soft limit, which needs no privilege. If either call fails, the server goes on
  // with the limit it has.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (!cfg.redisUrl.empty() && cfg.nodeId.empty()) {
    std::fprintf(stderr, "gomoku-server: --redis needs --node-id\n");
    return 2;
  }

  if (!webRootGiven) cfg.webRoot = server::defaultWebRoot(argc > 0 ? argv[0] : nullptr).string();
  if (!cfg.webRoot.empty()) server::log::info("serving the web game from ", cfg.webRoot);

  server::Server srv(cfg);
  // Listening comes before the announcement, so whoever reads that line can connect at once, and
  // the port shown comes from the server, not from cfg, where 0 may stand for a free one.
  if (!srv.listen()) return 1;
  // Set up before the line is printed, so a script that sends SIGTERM as soon as it sees the line
  // still gets an orderly stop.
  srv.catchSignals();
  // Goes to stdout, apart from the log on stderr; std::endl flushes it, so a program reading
  // through a pipe gets it right away.
  std::cout << "listening on " << cfg.host << ":" << srv.port() << std::endl;
  server::log::info("listening on ", cfg.host, ":", srv.port());
  srv.run();
  server::log::info("stopped");
  return 0;
}
