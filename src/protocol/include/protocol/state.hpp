#pragma once
// The decoded room state, its change list and the path listeners.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/value.hpp"

namespace proto {

enum class Op { Add, Replace, Remove };
const char* opName(Op op);  // "add", "replace", "remove"

struct Change {
  std::vector<std::string> path;  // keys from the root (array indices as decimal text)
  Op op = Op::Add;
  std::optional<Value> value;     // absent for Remove
};

// The change list from previous to next (both maps; a non-map counts as empty).
std::vector<Change> diff(const Value& previous, const Value& next);

struct ListenerCall {
  std::map<std::string, std::string> params;  // placeholder name without ':' -> matched key
  Op op = Op::Add;
  const std::optional<Value>* value = nullptr;
};
using ListenerCallback = std::function<void(const ListenerCall&)>;
using FallbackCallback = std::function<void(const Change&)>;

class Listeners {
 public:
  // Patterns: segments split at '/'; ":id", ":number", ":string", ":axis",
  // any other ":name" matches any key; other segments match literally.
  void add(std::string pattern, ListenerCallback cb);
  void setDefault(FallbackCallback cb);
  // Walks changes from last to first; each change is offered to every
  // listener in registration order; unmatched changes go to the default.
  // Listeners added by a callback take part from the next change on.
  void dispatch(const std::vector<Change>& changes) const;
  static bool matches(const std::string& pattern, const std::vector<std::string>& path,
                      std::map<std::string, std::string>* params = nullptr);

 private:
  struct Entry {
    std::string pattern;
    ListenerCallback cb;
    std::vector<std::string> segments;  // pattern split once at registration
  };
  // A deque keeps each entry in place if a callback registers another listener.
  std::deque<Entry> entries_;
  FallbackCallback fallback_;
};

// The room's state: last encoded bytes and decoded tree.
class RoomState {
 public:
  struct Update {
    bool ok = false;
    std::string error;
    std::vector<Change> changes;
    bool first = false;  // the first state this room received
  };
  // Full state: replaces both the bytes and the tree.
  Update setFull(std::string encoded);
  // Patch: a delta against the last encoded state. A bad delta or an undecodable
  // result leaves the state exactly as it was.
  Update applyPatch(std::string_view delta);
  // Swaps in the tree computed by the last successful update. Callers dispatch
  // the changes while the previous tree is still current, then commit.
  void commit();

  const Value& tree() const { return tree_; }
  const std::string& encoded() const { return encoded_; }

 private:
  Update adopt(std::string encoded);
  std::string encoded_;
  Value tree_ = Value::map();
  std::optional<std::pair<std::string, Value>> pending_;
  bool hadState_ = false;
};

}  // namespace proto
