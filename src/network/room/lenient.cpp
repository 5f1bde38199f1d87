/*
 * Pulls the useful values out of room-list and error frames by walking the decoded array. Both
 * readers decode first, check the leading code through one helper, then take what fits. Input that
 * does not decode or carries another code yields nullopt.
 */
#include "lenient.hpp"

#include <cmath>
#include <limits>

namespace room::lenient {

namespace {

// The result points into v, so the caller must keep the decoded value alive while using it.
const proto::Array* frameWithCode(const std::optional<proto::Value>& v, proto::Code code) {
  if (!v) return nullptr;
  const proto::Array* items = v->asArray();
  if (items == nullptr || items->empty()) return nullptr;
  auto c = items->front().asUInt();
  if (!c || *c != static_cast<uint64_t>(code)) return nullptr;
  return items;
}

// Tries integers first, then floats: -3 gives 0, 2.7 gives 2, 1e300 gives the int64 maximum. A
// missing or non-numeric value gives nullopt.
std::optional<uint64_t> count(const proto::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (auto u = v->asUInt()) return u;
  if (v->isInteger()) return 0;  // negative
  auto d = v->asNumber();
  if (!d) return std::nullopt;
  if (std::isnan(*d) || *d <= 0) return 0;
  constexpr double top = double(std::numeric_limits<int64_t>::max());
  if (*d >= top) return uint64_t(std::numeric_limits<int64_t>::max());
  return uint64_t(*d);
}

}  // namespace

std::optional<proto::RoomListFrame> roomList(std::string_view bytes) {
  auto v = proto::decode(bytes);
  const proto::Array* items = frameWithCode(v, proto::Code::ROOM_LIST);
  if (items == nullptr || items->size() < 3) return std::nullopt;
  auto requestId = count(&(*items)[1]);
  const proto::Array* list = (*items)[2].asArray();
  // Unlike a bad room entry, a bad request id or list refuses the whole frame.
  if (!requestId || list == nullptr) return std::nullopt;
  proto::RoomListFrame frame;
  frame.requestId = *requestId;
  for (const proto::Value& e : *list) {
    const proto::Value* id = e.find("roomId");
    if (id == nullptr || !id->isString()) continue;
    proto::ListedRoom room;
    room.roomId = *id->asString();
    room.clients = count(e.find("clients")).value_or(0);
    room.maxClients = count(e.find("maxClients")).value_or(0);
    if (const proto::Value* m = e.find("metadata"); m != nullptr && m->isMap()) room.metadata = *m;
    frame.rooms.push_back(std::move(room));
  }
  return frame;
}

std::optional<std::string> errorMessage(std::string_view bytes) {
  auto v = proto::decode(bytes);
  const proto::Array* items = frameWithCode(v, proto::Code::JOIN_ERROR);
  // With the code alone, back() would be the code itself.
  if (items == nullptr || items->size() < 2) return std::nullopt;
  const std::string* s = items->back().asString();
  if (s == nullptr) return std::nullopt;
  return *s;
}

}  // namespace room::lenient
