/*
 * Implements a dynamically typed value on top of the variant `v_`, with typed reads, map edits,
 * equality and a text dump. The typed accessors report a kind mismatch as an empty optional or a
 * null pointer. A map's entries sit in a box behind a shared pointer, so several values can refer
 * to one box. Every write to a map goes through the mutable `asMap`, which first gives this value
 * a box of its own, while const reads use the shared one. Entries keep insertion order and are
 * searched linearly.
 */
#include "protocol/value.hpp"

#include <algorithm>
#include <charconv>

#include "compat/cxx20.hpp"  // std::to_chars for doubles
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

namespace proto {

Value Value::map(MapEntries entries) {
  Value v;
  v.v_ = std::make_shared<MapBox>(MapBox{std::move(entries)});
  return v;
}

Value::Kind Value::kind() const {
  // These numbers are the positions of the alternatives in `v_`, so reordering the variant means
  // changing this table too.
  switch (v_.index()) {
    case 0: return Kind::Nil;
    case 1: return Kind::Bool;
    case 2: return Kind::Int;
    case 3: return Kind::UInt;
    case 4: return Kind::Float;
    case 5: return Kind::String;
    case 6: return Kind::Binary;
    case 7: return Kind::Array;
    default: return Kind::Map;
  }
}

// Makes the map box exclusive before a write: a null box becomes an empty one, and a box with
// other holders is cloned so that they don't see the change. Values that aren't maps are left
// alone.
void Value::ownMap() {
  auto* box = std::get_if<std::shared_ptr<MapBox>>(&v_);
  if (box == nullptr) return;
  if (!*box) {
    *box = std::make_shared<MapBox>();
  } else if (box->use_count() > 1) {
    *box = std::make_shared<MapBox>(**box);
  }
}

std::optional<bool> Value::asBool() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}

std::optional<int64_t> Value::asInt() const {
  if (const int64_t* i = std::get_if<int64_t>(&v_)) return *i;
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) {
    // A larger unsigned value has no signed form: 9223372036854775807 converts,
    // 9223372036854775808 yields nullopt.
    if (*u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<uint64_t> Value::asUInt() const {
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) return *u;
  if (const int64_t* i = std::get_if<int64_t>(&v_)) {
    if (*i >= 0) return static_cast<uint64_t>(*i);
  }
  return std::nullopt;
}

// Widens either integer kind to double, so magnitudes above 2^53 may be rounded.
std::optional<double> Value::asNumber() const {
  if (const int64_t* i = std::get_if<int64_t>(&v_)) return static_cast<double>(*i);
  if (const uint64_t* u = std::get_if<uint64_t>(&v_)) return static_cast<double>(*u);
  if (const double* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}

const std::string* Value::asString() const { return std::get_if<std::string>(&v_); }
const Binary* Value::asBinary() const { return std::get_if<Binary>(&v_); }
Binary* Value::asBinary() { return std::get_if<Binary>(&v_); }
const Array* Value::asArray() const { return std::get_if<Array>(&v_); }
Array* Value::asArray() { return std::get_if<Array>(&v_); }

const MapEntries* Value::asMap() const {
  // Stands in for a null box, so const callers see an empty map without anything being allocated;
  // null is kept for "not a map".
  static const MapEntries kEmpty;
  const auto* box = std::get_if<std::shared_ptr<MapBox>>(&v_);
  if (box == nullptr) return nullptr;
  return *box ? &(*box)->entries : &kEmpty;
}

MapEntries* Value::asMap() {
  if (!isMap()) return nullptr;
  ownMap();
  return &std::get<std::shared_ptr<MapBox>>(v_)->entries;
}

const Value* Value::find(std::string_view key) const {
  const MapEntries* m = asMap();
  if (m == nullptr) return nullptr;
  for (const auto& [k, v] : *m) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  if (!isMap()) return nullptr;
  // Look first so that a miss does not force a private copy of a shared map.
  if (static_cast<const Value*>(this)->find(key) == nullptr) return nullptr;
  for (auto& [k, v] : *asMap()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Turns a value of another kind into an empty map first, discarding what it held. An existing key
// keeps its position and gets the new value; a new key goes to the end. That append can move the
// entries, invalidating pointers obtained earlier from `find`.
Value& Value::set(std::string key, Value v) {
  if (!isMap()) *this = Value::map();
  MapEntries& m = *asMap();
  for (auto& [k, old] : m) {
    if (k == key) {
      old = std::move(v);
      return old;
    }
  }
  m.emplace_back(std::move(key), std::move(v));
  return m.back().second;
}

bool Value::erase(std::string_view key) {
  if (static_cast<const Value*>(this)->find(key) == nullptr) return false;
  MapEntries& m = *asMap();
  // Searched again because `asMap` may just have cloned the entries; the check above guarantees a
  // match, so `it` is never the end.
  auto it = std::find_if(m.begin(), m.end(), [&](const auto& e) { return e.first == key; });
  m.erase(it);
  return true;
}

bool Value::operator==(const Value& o) const {
  const Kind a = kind();
  const Kind b = o.kind();
  if (a != b) {
    // The same non-negative integer may be carried as either integer kind.
    if (isInteger() && o.isInteger()) {
      // Int 5 equals UInt 5, but a UInt above the int64 maximum gives no value here and so matches
      // no Int.
      const auto x = asInt();
      const auto y = o.asInt();
      return x && y && *x == *y;
    }
    return false;
  }
  switch (a) {
    case Kind::Nil: return true;
    case Kind::Float: {
      const double x = std::get<double>(v_);
      const double y = std::get<double>(o.v_);
      // Two NaNs count as equal so an unchanged NaN is not reported as a change.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case Kind::Map: {
      const MapEntries& x = *asMap();
      const MapEntries& y = *o.asMap();
      // Values sharing one box are equal without walking the entries.
      if (&x == &y) return true;
      if (x.size() != y.size()) return false;
      // Maps are equal as key sets; insertion order is not part of equality.
      for (size_t i = 0; i < x.size(); ++i) {
        // Maps built in the same order match position by position; only a key out of place costs a
        // linear lookup.
        if (x[i].first == y[i].first) {
          if (!(x[i].second == y[i].second)) return false;
          continue;
        }
        const Value* other = o.find(x[i].first);
        if (other == nullptr || !(x[i].second == *other)) return false;
      }
      return true;
    }
    default: return v_ == o.v_;
  }
}

namespace {

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, don't turn negative and fall
  // into the control range below.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Appends to one shared string and recurses into arrays and maps, so nested values need no
// temporary strings of their own.
void appendDebug(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: out += "null"; break;
    case Value::Kind::Bool: out += *v.asBool() ? "true" : "false"; break;
    case Value::Kind::Int:
    case Value::Kind::UInt:
    case Value::Kind::Float: {
      char buf[40];
      std::to_chars_result r{};
      if (v.kind() == Value::Kind::Float) {
        r = std::to_chars(buf, buf + sizeof buf, *v.asNumber());
      } else if (auto i = v.asInt()) {
        r = std::to_chars(buf, buf + sizeof buf, *i);
      } else {
        // Reached only by a UInt too large for `asInt`.
        r = std::to_chars(buf, buf + sizeof buf, *v.asUInt());
      }
      out.append(buf, r.ptr);
      break;
    }
    case Value::Kind::String: appendQuoted(out, *v.asString()); break;
    // Only the size is shown, so three bytes print as bin(3).
    case Value::Kind::Binary: out += "bin(" + std::to_string(v.asBinary()->bytes.size()) + ")"; break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.asArray()) {
        if (!first) out += ',';
        first = false;
        appendDebug(out, e);
      }
      out += ']';
      break;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : *v.asMap()) {
        if (!first) out += ',';
        first = false;
        appendQuoted(out, k);
        out += ':';
        appendDebug(out, e);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string Value::debugString() const {
  std::string out;
  appendDebug(out, *this);
  return out;
}

}  // namespace proto
