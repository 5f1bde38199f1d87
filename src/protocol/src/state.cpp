/*
 * Finds what changed between two states and hands the changes to listeners by path. diff walks two
 * Value trees or two parsed documents and lists what is inside a new container ahead of the
 * container itself; dispatch goes through the list backwards, so listeners see the container
 * first. RoomState builds a new state from full bytes or a patch, checks it, diffs it against the
 * current one and holds it as pending until commit makes it current. A refused update leaves the
 * current state as it was.
 */
#include "protocol/state.hpp"

#include <cmath>
#include <cstring>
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
  // A new scalar gives nothing here, since the caller lists the Add of the value itself.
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
  // A miss leaves the cursor alone, so one missing key doesn't spoil the quick hits after it: with
  // old a, b, c and new a, c, looking for b scans the whole map, yet c is then found at the
  // cursor.
  if (cursor < m.size() && m[cursor].first == key) return &m[cursor++].second;
  for (size_t i = 0; i < m.size(); ++i) {
    if (m[i].first == key) {
      cursor = i + 1;
      return &m[i].second;
    }
  }
  return nullptr;
}

// The first pass goes over the old keys and gives removals, replacements and changes further down;
// the second gives the added keys. A nil in the new map counts as a removal, even where the old
// value was nil too. A container that turns into another kind gives one Replace and nothing for
// its children.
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
  // With no key gone and equal counts there can be no new key, provided keys don't repeat. Counts
  // alone wouldn't do: {a, b} and {a, c} have two each, but b was removed, so the second pass runs
  // and finds c.
  if (!removed && oldM.size() == newM.size()) return;
  cursor = 0;
  for (const auto& [key, newVal] : newM) {
    if (findFrom(oldM, key, cursor) != nullptr) continue;
    sub.push_back(key);
    // Children come before their container: {} to {p: {x: 1}} gives Add p/x, then Add p. dispatch
    // depends on this order.
    diffAgainstEmpty(sub, newVal, out);
    sub.pop_back();
    push(out, path, key, Op::Add, &newVal);
  }
}

// Elements are matched by index, not by content: [1, 2, 3] to [2, 3] gives Replace 0, Replace 1
// and Remove 2.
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

// Values of different kinds give nothing here; the callers compare kinds first and list the
// Replace themselves.
void diffValues(const Path& path, const Value& oldV, const Value& newV, std::vector<Change>& out) {
  if (oldV.isMap() && newV.isMap()) {
    diffMaps(path, *oldV.asMap(), *newV.asMap(), out);
  } else if (oldV.isArray() && newV.isArray()) {
    diffArrays(path, *oldV.asArray(), *newV.asArray(), out);
  }
}

// The same walk over two read documents. Subtrees with the same bytes and no
// nil in them give no changes, so only the changed branches are visited.
class DocumentDiff {
 public:
  using Node = Document::Node;
  // Means "no such node" as a search result, and an empty container when passed as one side of a
  // comparison.
  static constexpr uint32_t kNone = UINT32_MAX;

  // Holds references only, so both documents and the output vector must outlive the object.
  DocumentDiff(const Document& a, const Document& b, std::vector<Change>& out) : a_(a), b_(b), out_(out) {}

  // Both roots as maps; kNone stands for an empty map.
  void roots(uint32_t oldRoot, uint32_t newRoot) { maps(oldRoot, newRoot); }

 private:
  const Node& on(uint32_t i) const { return a_.node(i); }
  const Node& nn(uint32_t i) const { return b_.node(i); }

  // newIndex is an index into the new document b_, or kNone for a removal, which has no value.
  void emit(std::string key, Op op, uint32_t newIndex) {
    Change c;
    c.path.reserve(path_.size() + 1);
    c.path = path_;
    c.path.push_back(std::move(key));
    c.op = op;
    if (newIndex != kNone) c.value = b_.toValue(newIndex);
    out_.push_back(std::move(c));
  }

  bool sameContainerKind(const Node& x, const Node& y) const {
    return (x.kind == y.kind) && (x.kind == Value::Kind::Map || x.kind == Value::Kind::Array);
  }

  // Value equality for two nodes of which at most one is a container of their shared kind.
  bool equal(const Node& x, const Node& y) const {
    using K = Value::Kind;
    // Kinds differ: unequal, integers included, since a read UInt only holds values past INT64_MAX.
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case K::Nil: return true;
      case K::Bool: return x.number.b == y.number.b;
      case K::Int: return x.number.i == y.number.i;
      case K::UInt: return x.number.u == y.number.u;
      case K::Float:
        // NaN is not equal to itself, so without the second test an unchanged NaN would be
        // reported as replaced.
        return x.number.d == y.number.d || (std::isnan(x.number.d) && std::isnan(y.number.d));
      case K::String:
      case K::Binary: return a_.data(x) == b_.data(y);
      default: return a_.span(x) == b_.span(y);
    }
  }

  bool untouched(uint32_t o, uint32_t n) const {
    const Node& x = on(o);
    const Node& y = nn(n);
    const uint32_t length = x.end - x.begin;
    // A nil on both sides still gives a Remove, so a subtree holding one must be walked even when
    // its bytes are the same. Asking x is enough, since equal bytes hold the same nils.
    if (x.holdsNil || length != y.end - y.begin) return false;
    const char* p = a_.bytes().data() + x.begin;
    const char* q = b_.bytes().data() + y.begin;
    return length == 1 ? *p == *q : std::memcmp(p, q, length) == 0;
  }

  void values(uint32_t o, uint32_t n) {
    if (untouched(o, n)) return;
    if (on(o).kind == Value::Kind::Map) {
      maps(o, n);
    } else {
      arrays(o, n);
    }
  }

  void againstEmpty(uint32_t n) {
    // With kNone as the old side the first loop of maps and arrays has nothing to visit, so each
    // member comes out as an Add.
    if (nn(n).kind == Value::Kind::Map) {
      maps(kNone, n);
    } else if (nn(n).kind == Value::Kind::Array) {
      arrays(kNone, n);
    }
  }

  // Finds key among the members of map m of doc d, trying the member after
  // the previous hit first (see findFrom).
  static uint32_t findIn(const Document& d, uint32_t m, std::string_view key, uint32_t& cursor) {
    if (m == kNone) return kNone;
    // Nodes lie in depth-first order: the first member is at m + 1, and after is the index just
    // past a node's subtree. In {a: {x: 1}, b: 2} the root is 0, a is 1, x is 2 and b is 3; a's
    // after is 3, which leads to b without meeting x.
    const uint32_t end = d.node(m).after;
    if (cursor < end && d.key(d.node(cursor)) == key) {
      const uint32_t hit = cursor;
      cursor = d.node(hit).after;
      return hit;
    }
    for (uint32_t c = m + 1; c < end; c = d.node(c).after) {
      if (d.key(d.node(c)) == key) {
        cursor = d.node(c).after;
        return c;
      }
    }
    return kNone;
  }

  static uint32_t firstChild(uint32_t m) { return m == kNone ? 0 : m + 1; }
  uint32_t endOf(const Document& d, uint32_t m) const { return m == kNone ? 0 : d.node(m).after; }
  uint32_t countOf(const Document& d, uint32_t m) const { return m == kNone ? 0 : d.node(m).count; }

  void maps(uint32_t o, uint32_t n) {
    bool removed = false;
    uint32_t cursor = firstChild(n);
    for (uint32_t c = firstChild(o), end = endOf(a_, o); c < end; c = on(c).after) {
      const std::string_view key = a_.key(on(c));
      const uint32_t hit = findIn(b_, n, key, cursor);
      if (hit == kNone || nn(hit).kind == Value::Kind::Nil) {
        emit(std::string(key), Op::Remove, kNone);
        removed = true;
      } else if (sameContainerKind(on(c), nn(hit))) {
        path_.emplace_back(key);
        values(c, hit);
        path_.pop_back();
      } else if (!equal(on(c), nn(hit))) {
        emit(std::string(key), Op::Replace, hit);
      }
    }
    if (!removed && countOf(a_, o) == countOf(b_, n)) return;
    cursor = firstChild(o);
    for (uint32_t c = firstChild(n), end = endOf(b_, n); c < end; c = nn(c).after) {
      const std::string_view key = b_.key(nn(c));
      if (findIn(a_, o, key, cursor) != kNone) continue;
      // path_ is shared by all levels of the walk, so the key must be popped again before emit,
      // which appends it itself.
      path_.emplace_back(key);
      againstEmpty(c);
      path_.pop_back();
      emit(std::string(key), Op::Add, c);
    }
  }

  void arrays(uint32_t o, uint32_t n) {
    bool removed = false;
    uint32_t oc = firstChild(o), oend = endOf(a_, o);
    uint32_t nc = firstChild(n), nend = endOf(b_, n);
    size_t i = 0;
    for (; oc < oend; oc = on(oc).after, ++i) {
      const bool have = nc < nend;
      // This continue skips the step at the end of the loop body, so nc has to be moved on here;
      // the for header moves oc and i.
      if (have && untouched(oc, nc)) {
        nc = nn(nc).after;
        continue;
      }
      if (!have || nn(nc).kind == Value::Kind::Nil) {
        emit(std::to_string(i), Op::Remove, kNone);
        removed = true;
      } else if (sameContainerKind(on(oc), nn(nc))) {
        path_.push_back(std::to_string(i));
        values(oc, nc);
        path_.pop_back();
      } else if (!equal(on(oc), nn(nc))) {
        emit(std::to_string(i), Op::Replace, nc);
      }
      if (have) nc = nn(nc).after;
    }
    if (!removed && countOf(a_, o) == countOf(b_, n)) return;
    // Now i is the old length and nc the first element without an old partner, so the new keys
    // carry on from there: two old and three new elements give Add 2.
    for (; nc < nend; nc = nn(nc).after, ++i) {
      path_.push_back(std::to_string(i));
      againstEmpty(nc);
      path_.pop_back();
      emit(std::to_string(i), Op::Add, nc);
    }
  }

  const Document& a_;
  const Document& b_;
  std::vector<Change>& out_;
  Path path_;
};

// Placeholder segments and the keys they accept.
bool keyMatches(std::string_view segment, std::string_view key) {
  // A segment without a leading ':' matches only the identical key. The placeholders tested below
  // restrict the key's characters: ":number" takes "12" but neither "-1" nor "1.5".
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
  // A placeholder with any other name accepts every key, even an empty one, which the restricted
  // kinds refuse.
  return true;
}

std::vector<std::string> splitPattern(std::string_view pattern) {
  std::vector<std::string> segments;
  size_t start = 0;
  for (;;) {
    const size_t slash = pattern.find('/', start);
    if (slash == std::string_view::npos) {
      // The last piece is added even when empty, so "a/" gives two segments and an empty pattern
      // gives one.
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
  // Filled only after all segments have matched, so a failed match leaves params untouched. If a
  // placeholder name occurs twice, the later key wins.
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
  // A side that isn't a map counts as an empty one, so its former or new members come out as
  // removals or additions.
  diffValues({}, previous.isMap() ? previous : empty, next.isMap() ? next : empty, out);
  return out;
}

std::vector<Change> diff(const Document& previous, const Document& next) {
  std::vector<Change> out;
  out.reserve(8);
  auto root = [](const Document& d) {
    // The emptiness test must come first, as an empty document has no node 0 to look at.
    return !d.empty() && d.node(0).kind == Value::Kind::Map ? 0u : DocumentDiff::kNone;
  };
  DocumentDiff(previous, next, out).roots(root(previous), root(next));
  return out;
}

void Listeners::add(std::string pattern, ListenerCallback cb) {
  // Has to be done before pattern is moved into the entry. dispatch then uses the stored segments
  // and splits nothing.
  std::vector<std::string> segments = splitPattern(pattern);
  entries_.push_back(Entry{std::move(pattern), std::move(cb), std::move(segments)});
}

void Listeners::setDefault(FallbackCallback cb) { fallback_ = std::move(cb); }

bool Listeners::matches(const std::string& pattern, const std::vector<std::string>& path,
                        std::map<std::string, std::string>* params) {
  return matchSegments(splitPattern(pattern), path, params);
}

void Listeners::dispatch(const std::vector<Change>& changes) const {
  // Going backwards turns the children-first order of diff round: an added p is delivered before
  // p/x. It also delivers array removals from the highest index down.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    const Change& change = *it;
    bool matched = false;
    const size_t count = entries_.size();
    for (size_t i = 0; i < count; ++i) {
      const Entry& e = entries_[i];
      ListenerCall call;
      if (!matchSegments(e.segments, change.path, &call.params)) continue;
      matched = true;
      // An entry without a callback still counts as a match, so it keeps the change from the
      // fallback.
      if (!e.cb) continue;
      call.op = change.op;
      // Points into changes, so a listener that needs the value for longer than that list lives
      // must copy it.
      call.value = &change.value;
      e.cb(call);
    }
    if (!matched && fallback_) fallback_(change);
  }
}

RoomState::Update RoomState::setFull(std::string encoded) {
  scratch_.buffer() = std::move(encoded);
  return adopt();
}

RoomState::Update RoomState::applyPatch(std::string_view delta) {
  const char* why = nullptr;
  // The patch is applied to the committed state, not to a pending one, so an accepted update must
  // be committed before the patch that builds on it.
  if (!delta::applyTo(current_.bytes(), delta, scratch_.buffer(), &why)) {
    Update u;
    u.error = std::string("bad patch: ") + why;
    return u;
  }
  return adopt();
}

// Works on scratch_, which setFull or applyPatch has just filled. Neither current_ nor pending_ is
// touched until all checks have passed.
RoomState::Update RoomState::adopt() {
  Update u;
  std::string why;
  if (!scratch_.parseBuffer(&why)) {
    u.error = "undecodable state: " + why;
    return u;
  }
  if (scratch_.node(0).kind != Value::Kind::Map) {
    u.error = "state is not a map";
    return u;
  }
  // Measured against current_, so a second update before commit replaces the pending one and lists
  // all changes since the last commit.
  u.changes = diff(current_, scratch_);
  u.first = !hadState_;
  u.ok = true;
  std::swap(pending_, scratch_);
  havePending_ = true;
  return u;
}

void RoomState::commit() {
  // After a commit pending_ holds the previous state, so without this test a second commit would
  // bring that one back.
  if (!havePending_) return;
  // The old state's buffers stay behind for the next update to reuse.
  std::swap(current_, pending_);
  havePending_ = false;
  hadState_ = true;
  // The cached tree was built from the state just replaced.
  tree_.reset();
}

const Value& RoomState::tree() const {
  // Built on the first call after a commit and then kept, so the returned reference is good only
  // until the next commit that takes effect. Before any state there is an empty map.
  if (!tree_) tree_ = current_.empty() ? Value::map() : current_.toValue(0);
  return *tree_;
}

}  // namespace proto
