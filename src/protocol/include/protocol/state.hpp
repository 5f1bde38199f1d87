#pragma once
// The decoded room state, its change list and the path listeners.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/document.hpp"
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
// The same list for two read documents (an empty one or a non-map counts as
// an empty map). Subtrees whose encoded bytes match are not walked.
std::vector<Change> diff(const Document& previous, const Document& next);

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

// The room's state: last encoded bytes, read in place; the tree as Values is
// built only when asked for.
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
  // Swaps in the state read by the last successful update. Callers dispatch
  // the changes while the previous state is still current, then commit.
  void commit();

  const Value& tree() const;
  const std::string& encoded() const { return current_.bytes(); }

 private:
  Update adopt();  // reads scratch_'s bytes
  Document current_;
  Document pending_;
  Document scratch_;
  bool havePending_ = false;
  bool hadState_ = false;
  mutable std::optional<Value> tree_;
};

}  // namespace proto
