/*
 * Turns JSON settings into a checked server address and builds the WebSocket URL from it. Load
 * reads the file and hands its text to Parse, which lays the recognised keys over the defaults and
 * accepts the result only as a whole. OverrideServer can then replace the address from a URL, and
 * isDebug decides which half of the settings EndpointUrl uses.
 */
#include "network/network_settings.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/debug_log.hpp"
#include "room/url.hpp"

namespace {

// The target must be the bare "/", and the port must be left to hostPort, because EndpointUrl
// appends it after the host.
bool validHost(const std::string& host) {
  auto url = room::parseUrl("ws://" + host);
  return url && url->target == "/" && url->defaultPort;
}

bool validPort(const std::string& port) {
  // Five characters at most keep std::stoi from overflowing; "70000" gets past this and the digit
  // test but fails the range check.
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  int value = std::stoi(port);
  return value >= 1 && value <= 65535;
}

// The production name may carry a port ("host:8443") but nothing else.
bool validServerName(const std::string& name) {
  auto url = room::parseUrl("wss://" + name);
  return url && url->target == "/";
}

}  // namespace

NetworkSettings NetworkSettings::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    DebugLog::LogWarning("Network settings not found at " + path.string() + "; using the defaults");
    return {};
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), path.string());
}

NetworkSettings NetworkSettings::Parse(std::string_view json, std::string_view source) {
  NetworkSettings s;
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  // Returns a fresh object, so fields already copied into s are lost: one bad key discards the
  // good ones too.
  auto damaged = [&](const std::string& why) {
    DebugLog::LogWarning("Network settings in " + std::string(source) + " are damaged (" + why +
                         "); using the defaults");
    return NetworkSettings{};
  };
  if (doc.is_discarded()) return damaged("not JSON");
  if (!doc.is_object()) return damaged("not a JSON object");
  if (auto it = doc.find("isDebug"); it != doc.end()) {
    if (!it->is_boolean()) return damaged("isDebug is not true or false");
    s.isDebug = it->get<bool>();
  }
  for (auto [key, field] : {std::pair<const char*, std::string*>{"serverName", &s.serverName},
                            {"hostName", &s.hostName},
                            {"hostPort", &s.hostPort}}) {
    auto it = doc.find(key);
    if (it == doc.end()) continue;
    if (!it->is_string()) return damaged(std::string(key) + " is not text");
    *field = it->get<std::string>();
  }
  if (!validServerName(s.serverName)) return damaged("serverName is not a host name");
  if (!validHost(s.hostName)) return damaged("hostName is not a host name");
  if (!validPort(s.hostPort)) return damaged("hostPort is not a port number");
  return s;
}

bool NetworkSettings::OverrideServer(std::string_view text) {
  auto url = room::parseUrl(text);
  if (!url || url->target != "/") return false;
  if (url->secure()) {
    isDebug = false;
    serverName = url->hostHeader();
  } else {
    isDebug = true;
    // An IPv6 host such as ::1 gets brackets, so that with port 8080 EndpointUrl writes [::1]:8080
    // and the port stays distinct.
    hostName = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
    hostPort = url->port;
  }
  return true;
}

std::string NetworkSettings::EndpointUrl() const {
  std::string development = "ws://" + hostName + ":" + hostPort;
  std::string production = "wss://" + serverName;
  return isDebug ? development : production;
}
