#pragma once
// A dynamic MessagePack value: the room state tree, join options, room data.
// Maps keep their keys in insertion order, because the change list and the
// room-connection query both depend on that order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace proto {

class Value;
using Array = std::vector<Value>;
using MapEntries = std::vector<std::pair<std::string, Value>>;

struct Binary {
  std::string bytes;
  bool operator==(const Binary&) const = default;
};

class Value {
 public:
  enum class Kind { Nil, Bool, Int, UInt, Float, String, Binary, Array, Map };

  Value() = default;  // nil
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(int64_t i) : v_(i) {}
  Value(uint64_t u) : v_(u) {}
  Value(unsigned u) : v_(static_cast<uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(Binary b) : v_(std::move(b)) {}
  Value(Array a) : v_(std::move(a)) {}
  static Value map(MapEntries entries = {});

  Kind kind() const;
  bool isNil() const { return kind() == Kind::Nil; }
  bool isMap() const { return kind() == Kind::Map; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isString() const { return kind() == Kind::String; }
  bool isBool() const { return kind() == Kind::Bool; }
  // Int or UInt (a non-negative integer may arrive as either).
  bool isInteger() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool isNumber() const { return isInteger() || kind() == Kind::Float; }

  // Typed reads; nullopt/nullptr when the kind differs (integers: when out of int64 range).
  std::optional<bool> asBool() const;
  std::optional<int64_t> asInt() const;
  std::optional<uint64_t> asUInt() const;  // a non-negative integer of either kind
  std::optional<double> asNumber() const;  // any number as double
  const std::string* asString() const;
  const Binary* asBinary() const;
  Binary* asBinary();
  const Array* asArray() const;
  Array* asArray();
  const MapEntries* asMap() const;
  MapEntries* asMap();

  // Map helpers: find returns nullptr when absent or when this is not a map;
  // set replaces an existing key in place or appends a new one (a non-map
  // becomes an empty map first). A pointer from a non-const accessor writes
  // into this value's own copy of the map: take it after copying, not before.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  Value& set(std::string key, Value v);
  bool erase(std::string_view key);

  // Integers compare by value across Int and UInt; maps compare as key sets
  // (order aside); two NaNs are equal so an unchanged NaN is no change.
  bool operator==(const Value& o) const;

  // Human-readable, for logs and test failures. Never used on secrets.
  std::string debugString() const;

 private:
  struct MapBox {
    MapEntries entries;
  };
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Binary, Array,
               std::shared_ptr<MapBox>>
      v_;
  // Maps are boxed so Value stays small; copies deep-copy on write via set().
  void ownMap();
};

// MessagePack encoding of one value.
std::string encode(const Value& v);
// Decodes exactly one value filling the whole buffer. Errors (truncated, trailing
// bytes, nesting deeper than maxDepth, non-string or repeated map keys, extension
// types) give nullopt and a reason. Non-negative integers up to INT64_MAX decode
// as Int. No claimed length can make it allocate more than the input justifies.
std::optional<Value> decode(std::string_view bytes, std::string* error = nullptr, int maxDepth = 32);

}  // namespace proto
