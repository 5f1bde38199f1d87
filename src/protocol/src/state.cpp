#include "protocol/state.hpp"

#include <string_view>

#include "protocol/delta.hpp"

namespace proto {

const char* opName(Op op) {
  switch (op) {
    case Op::Add: return "add";
    case Op::Replace: return "replace";
    case Op::Remove: return "remove";
  }
  return "add";
}

namespace {

using Path = std::vector<std::string>;

void push(std::vector<Change>& out, const Path& base, std::string key, Op op, const Value* v) {
  Change c;
  c.path.reserve(base.size() + 1);
  c.path = base;
  c.path.push_back(std::move(key));
  c.op = op;
  if (v != nullptr) c.value = *v;
  out.push_back(std::move(c));
}

bool sameContainerKind(const Value& a, const Value& b) {
  return (a.isMap() && b.isMap()) || (a.isArray() && b.isArray());
}

void diffValues(const Path& path, const Value& oldV, const Value& newV, std::vector<Change>& out);

// Changes of a value newly added under path, measured against an empty value of its kind.
void diffAgainstEmpty(const Path& path, const Value& v, std::vector<Change>& out) {
  if (v.isMap()) {
    diffValues(path, Value::map(), v, out);
  } else if (v.isArray()) {
    diffValues(path, Value(Array{}), v, out);
  }
}

// Finds key in m, trying the slot after the previous hit first: the maps we
// compare almost always list their keys in the same order, which keeps the
// walk linear instead of quadratic.
const Value* findFrom(const MapEntries& m, std::string_view key, size_t& cursor) {
  if (cursor < m.size() && m[cursor].first == key) return &m[cursor++].second;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i].first == key) {
      cursor = i + 1;
      return &m[i].second;
    }
  }
  return nullptr;
}

void diffMaps(const Path& path, const MapEntries& oldM, const MapEntries& newM, std::vector<Change>& out) {
  bool removed = false;
  Path sub = path;
  size_t cursor = 0;
  for (const auto& [key, oldVal] : oldM) {
    const Value* nv = findFrom(newM, key, cursor);
    if (nv == nullptr || nv->isNil()) {
      push(out, path, key, Op::Remove, nullptr);
      removed = true;
    } else if (sameContainerKind(oldVal, *nv)) {
      sub.push_back(key);
      diffValues(sub, oldVal, *nv, out);
      sub.pop_back();
    } else if (!(oldVal == *nv)) {
      push(out, path, key, Op::Replace, nv);
    }
  }
  if (!removed && oldM.size() == newM.size()) return;
  cursor = 0;
  for (const auto& [key, newVal] : newM) {
    if (findFrom(oldM, key, cursor) != nullptr) continue;
    sub.push_back(key);
    diffAgainstEmpty(sub, newVal, out);
    sub.pop_back();
    push(out, path, key, Op::Add, &newVal);
  }
}

void diffArrays(const Path& path, const Array& oldA, const Array& newA, std::vector<Change>& out) {
  bool removed = false;
  Path sub = path;
  for (size_t i = 0; i < oldA.size(); ++i) {
    std::string key = std::to_string(i);
    if (i >= newA.size() || newA[i].isNil()) {
      push(out, path, std::move(key), Op::Remove, nullptr);
      removed = true;
    } else if (sameContainerKind(oldA[i], newA[i])) {
      sub.push_back(std::move(key));
      diffValues(sub, oldA[i], newA[i], out);
      sub.pop_back();
    } else if (!(oldA[i] == newA[i])) {
      push(out, path, std::move(key), Op::Replace, &newA[i]);
    }
  }
  if (!removed && oldA.size() == newA.size()) return;
  for (size_t i = oldA.size(); i < newA.size(); ++i) {
    std::string key = std::to_string(i);
    sub.push_back(key);
    diffAgainstEmpty(sub, newA[i], out);
    sub.pop_back();
    push(out, path, std::move(key), Op::Add, &newA[i]);
  }
}

void diffValues(const Path& path, const Value& oldV, const Value& newV, std::vector<Change>& out) {
  if (oldV.isMap() && newV.isMap()) {
    diffMaps(path, *oldV.asMap(), *newV.asMap(), out);
  } else if (oldV.isArray() && newV.isArray()) {
    diffArrays(path, *oldV.asArray(), *newV.asArray(), out);
  }
}

// Placeholder segments and the keys they accept.
bool keyMatches(std::string_view segment, std::string_view key) {
  if (segment.empty() || segment.front() != ':') return segment == key;
  auto all = [&](auto&& accept) {
    if (key.empty()) return false;
    for (unsigned char c : key) {
      if (!accept(c)) return false;
    }
    return true;
  };
  auto alnum = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  const std::string_view name = segment.substr(1);
  if (name == "id") return all([&](unsigned char c) { return alnum(c) || c == '-' || c == '_'; });
  if (name == "number") return all([](unsigned char c) { return c >= '0' && c <= '9'; });
  if (name == "string") return all([&](unsigned char c) { return alnum(c) || c == '_'; });
  if (name == "axis") return key == "x" || key == "y" || key == "z";
  return true;
}

std::vector<std::string> splitPattern(std::string_view pattern) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    const size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) {
      segments.emplace_back(pattern.substr(start));
      return segments;
    }
    segments.emplace_back(pattern.substr(start, slash - start));
    start = slash + 1;
  }
}

bool matchSegments(const std::vector<std::string>& segments, const std::vector<std::string>& path,
                   std::map<std::string, std::string>* params) {
  if (segments.size() != path.size()) return false;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (!keyMatches(segments[i], path[i])) return false;
  }
  if (params != nullptr) {
    for (size_t i = 0; i < segments.size(); ++i) {
      if (!segments[i].empty() && segments[i].front() == ':') (*params)[segments[i].substr(1)] = path[i];
    }
  }
  return true;
}

}  // namespace

std::vector<Change> diff(const Value& previous, const Value& next) {
  std::vector<Change> out;
  const Value empty = Value::map();
  diffValues({}, previous.isMap() ? previous : empty, next.isMap() ? next : empty, out);
  return out;
}

void Listeners::add(std::string pattern, ListenerCallback cb) {
  std::vector<std::string> segments = splitPattern(pattern);
  entries_.push_back(Entry{std::move(pattern), std::move(cb), std::move(segments)});
}

void Listeners::setDefault(FallbackCallback cb) { fallback_ = std::move(cb); }

bool Listeners::matches(const std::string& pattern, const std::vector<std::string>& path,
                        std::map<std::string, std::string>* params) {
  return matchSegments(splitPattern(pattern), path, params);
}

void Listeners::dispatch(const std::vector<Change>& changes) const {
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    const Change& change = *it;
    bool matched = false;
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
      const Entry& e = entries_[i];
      ListenerCall call;
      if (!matchSegments(e.segments, change.path, &call.params)) continue;
      matched = true;
      if (!e.cb) continue;
      call.op = change.op;
      call.value = &change.value;
      e.cb(call);
    }
    if (!matched && fallback_) fallback_(change);
  }
}

RoomState::Update RoomState::setFull(std::string encoded) { return adopt(std::move(encoded)); }

RoomState::Update RoomState::applyPatch(std::string_view delta) {
  delta::ApplyResult r = delta::apply(encoded_, delta);
  if (!r.ok) {
    Update u;
    u.error = "bad patch: " + r.error;
    return u;
  }
  return adopt(std::move(r.output));
}

RoomState::Update RoomState::adopt(std::string encoded) {
  Update u;
  std::string why;
  std::optional<Value> tree = decode(encoded, &why);
  if (!tree) {
    u.error = "undecodable state: " + why;
    return u;
  }
  if (!tree->isMap()) {
    u.error = "state is not a map";
    return u;
  }
  u.changes = diff(tree_, *tree);
  u.first = !hadState_;
  u.ok = true;
  pending_.emplace(std::move(encoded), std::move(*tree));
  return u;
}

void RoomState::commit() {
  if (!pending_) return;
  encoded_ = std::move(pending_->first);
  tree_ = std::move(pending_->second);
  pending_.reset();
  hadState_ = true;
}

}  // namespace proto
