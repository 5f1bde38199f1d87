// MessagePack encoding and decoding of Value through msgpack-cxx.
#include <algorithm>
#include "compat/cxx20.hpp"  // std::bit_cast
#include <exception>
#include <limits>
#include <string_view>

#include <msgpack.hpp>

#include "codec_detail.hpp"
#include "protocol/value.hpp"

namespace proto {
namespace detail {

void encodeInto(Packer& pk, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: pk.pack_nil(); break;
    case Value::Kind::Bool:
      if (*v.asBool()) pk.pack_true(); else pk.pack_false();
      break;
    case Value::Kind::Int: pk.pack_int64(*v.asInt()); break;
    case Value::Kind::UInt: pk.pack_uint64(*v.asUInt()); break;
    case Value::Kind::Float: {
      // msgpack-cxx writes integral doubles as integers; keep the float kind on the wire.
      const uint64_t bits = std::bit_cast<uint64_t>(*v.asNumber());
      char buf[9];
      buf[0] = static_cast<char>(0xcb);
      for (int i = 0; i < 8; ++i) buf[1 + i] = static_cast<char>(bits >> (56 - 8 * i));
      pk.raw(buf, sizeof buf);
      break;
    }
    case Value::Kind::String: packStr(pk, *v.asString()); break;
    case Value::Kind::Binary: packBin(pk, v.asBinary()->bytes); break;
    case Value::Kind::Array: {
      const Array& a = *v.asArray();
      pk.pack_array(static_cast<uint32_t>(a.size()));
      for (const Value& e : a) encodeInto(pk, e);
      break;
    }
    case Value::Kind::Map: {
      const MapEntries& m = *v.asMap();
      pk.pack_map(static_cast<uint32_t>(m.size()));
      for (const auto& [k, e] : m) {
        packStr(pk, k);
        encodeInto(pk, e);
      }
      break;
    }
  }
}

void packStr(Packer& pk, std::string_view s) {
  pk.pack_str(static_cast<uint32_t>(s.size()));
  pk.pack_str_body(s.data(), static_cast<uint32_t>(s.size()));
}

void packBin(Packer& pk, std::string_view s) {
  pk.pack_bin(static_cast<uint32_t>(s.size()));
  pk.pack_bin_body(s.data(), static_cast<uint32_t>(s.size()));
}

}  // namespace detail

std::string encode(const Value& v) {
  std::string out;
  detail::Packer pk(out);
  detail::encodeInto(pk, v);
  return out;
}

namespace {

// Builds a Value straight from msgpack-cxx's parser events. Containers under
// construction are tracked by pointer: only the innermost one ever grows, so
// the pointers to the outer ones stay valid while their last element fills.
class Builder {
 public:
  Builder(size_t inputSize, int maxDepth) : inputSize_(inputSize), maxDepth_(maxDepth) {}

  bool visit_nil() { return place(Value()); }
  bool visit_boolean(bool b) { return place(Value(b)); }
  bool visit_positive_integer(uint64_t u) {
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return place(Value(static_cast<int64_t>(u)));
    }
    return place(Value(u));
  }
  bool visit_negative_integer(int64_t i) { return place(Value(i)); }
  bool visit_float32(float f) { return place(Value(static_cast<double>(f))); }
  bool visit_float64(double d) { return place(Value(d)); }
  bool visit_str(const char* s, uint32_t n) {
    if (inKey_) {
      key_.assign(s, n);
      haveKey_ = true;
      return true;
    }
    return place(Value(std::string(s, n)));
  }
  bool visit_bin(const char* s, uint32_t n) { return place(Value(Binary{std::string(s, n)})); }
  bool visit_ext(const char*, uint32_t) { return fail("unsupported extension type"); }

  bool start_array(uint32_t n) {
    if (!enter(n)) return false;
    Array a;
    a.reserve(std::min<size_t>(n, kReserveCap));
    Value* v = placeContainer(Value(std::move(a)));
    if (v == nullptr) return false;
    stack_.push_back(v);
    return true;
  }
  bool start_array_item() { return true; }
  bool end_array_item() { return true; }
  bool end_array() {
    stack_.pop_back();
    return true;
  }

  bool start_map(uint32_t n) {
    if (!enter(n)) return false;
    MapEntries m;
    m.reserve(std::min<size_t>(n, kReserveCap));
    Value* v = placeContainer(Value::map(std::move(m)));
    if (v == nullptr) return false;
    stack_.push_back(v);
    return true;
  }
  bool start_map_key() {
    inKey_ = true;
    haveKey_ = false;
    return true;
  }
  bool end_map_key() {
    inKey_ = false;
    return haveKey_ ? true : fail("map key is not text");
  }
  bool start_map_value() { return true; }
  bool end_map_value() { return true; }
  bool end_map() {
    if (hasDuplicateKeys(*stack_.back()->asMap())) return fail("duplicate map key");
    stack_.pop_back();
    return true;
  }

  void parse_error(size_t, size_t) { malformed_ = true; }
  void insufficient_bytes(size_t, size_t) { truncated_ = true; }
  bool referenced() const { return false; }
  void set_referenced(bool) {}

  Value& root() { return root_; }
  const char* error() const {
    if (error_ != nullptr) return error_;
    if (malformed_) return "malformed MessagePack";
    if (truncated_) return "truncated input";
    return "malformed MessagePack";
  }

 private:
  static constexpr size_t kReserveCap = 64;

  bool fail(const char* why) {
    if (error_ == nullptr) error_ = why;
    return false;
  }

  bool enter(uint32_t n) {
    if (inKey_) return fail("map key is not text");
    if (static_cast<int>(stack_.size()) >= maxDepth_) return fail("nesting too deep");
    // Every element takes at least one byte, so a longer count is a lie.
    if (n > inputSize_) return fail("length exceeds input");
    return true;
  }

  bool place(Value&& v) {
    if (inKey_) return fail("map key is not text");
    return placeContainer(std::move(v)) != nullptr;
  }

  Value* placeContainer(Value&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value* top = stack_.back();
    if (Array* a = top->asArray()) {
      a->push_back(std::move(v));
      return &a->back();
    }
    MapEntries& m = *top->asMap();
    m.emplace_back(std::move(key_), std::move(v));
    return &m.back().second;
  }

  static bool hasDuplicateKeys(const MapEntries& m) {
    if (m.size() < 2) return false;
    if (m.size() <= 12) {
      for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = i + 1; j < m.size(); ++j)
          if (m[i].first == m[j].first) return true;
      return false;
    }
    // Sort key hashes rather than keys; only a repeated hash needs the exact check.
    std::vector<uint64_t> hashes;
    hashes.reserve(m.size());
    for (const auto& e : m) hashes.push_back(fnv1a(e.first));
    std::sort(hashes.begin(), hashes.end());
    if (std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end()) return false;
    std::vector<std::string_view> keys;
    keys.reserve(m.size());
    for (const auto& e : m) keys.push_back(e.first);
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  static uint64_t fnv1a(std::string_view s) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : s) h = (h ^ c) * 0x100000001b3ull;
    return h;
  }

  size_t inputSize_;
  int maxDepth_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  bool inKey_ = false;
  bool haveKey_ = false;
  bool malformed_ = false;
  bool truncated_ = false;
  const char* error_ = nullptr;
};

}  // namespace

std::optional<Value> decode(std::string_view bytes, std::string* error, int maxDepth) {
  auto failWith = [&](const char* why) -> std::optional<Value> {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  if (bytes.empty()) return failWith("empty input");
  Builder b(bytes.size(), maxDepth < 1 ? 1 : maxDepth);
  size_t off = 0;
  bool ok = false;
  try {
    ok = msgpack::parse(bytes.data(), bytes.size(), off, b);
  } catch (const std::bad_alloc&) {
    return failWith("out of memory");
  } catch (const std::exception&) {
    return failWith("malformed MessagePack");
  }
  if (!ok) return failWith(b.error());
  if (off != bytes.size()) return failWith("trailing bytes");
  return std::move(b.root());
}

}  // namespace proto
