#pragma once
// Where the game server is: the settings asset shipped with the build under
// assets/settings/network.json, e.g.
//   { "isDebug": true, "serverName": "gomoku.example.net",
//     "hostName": "localhost", "hostPort": "8080" }
#include <filesystem>
#include <string>
#include <string_view>

struct NetworkSettings {
  // The production game server of this build.
  static inline const std::string PRODUCTION_SERVER_NAME = "gomoku.example.net";
  // The asset's path under the assets folder.
  static inline const std::string ASSET_PATH = "settings/network.json";

  bool isDebug = true;                              // true: ws://hostName:hostPort, false: wss://serverName
  std::string serverName = PRODUCTION_SERVER_NAME;  // host only: no scheme, port or path
  std::string hostName = "localhost";
  std::string hostPort = "8080";

  // Reads a settings file. Absent keys keep their defaults; a missing file, text
  // that is not a JSON object, a value of the wrong type or a host or port that
  // could not be part of an address gives the defaults, with a log line.
  static NetworkSettings Load(const std::filesystem::path& path);
  static NetworkSettings Parse(std::string_view json, std::string_view source = "network settings");

  // Points the settings at a server given on the command line: "ws://host:port"
  // (debug) or "wss://host" (production). False, and nothing changed, when the
  // text is not such an address.
  bool OverrideServer(std::string_view url);

  // The endpoint the client connects to, as isDebug selects.
  std::string EndpointUrl() const;
};
