#include "protocol/document.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "compat/cxx20.hpp"  // std::bit_cast

namespace proto {

namespace {

using Kind = Value::Kind;

// Big-endian reads of the sizes and numbers that follow a type byte.
uint64_t be(const unsigned char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

class Reader {
 public:
  Reader(const std::string& bytes, std::vector<Document::Node>& nodes, std::vector<uint64_t>& scratch,
         int maxDepth)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()),
        nodes_(nodes),
        scratch_(scratch),
        maxDepth_(maxDepth) {}

  bool run() {
    if (size_ == 0) return fail("empty input");
    if (!value(0, 0, 0)) return false;
    if (pos_ != size_) return fail("trailing bytes");
    return true;
  }
  const char* error() const { return error_; }

 private:
  bool fail(const char* why) {
    if (error_ == nullptr) error_ = why;
    return false;
  }
  bool need(size_t n) { return size_ - pos_ >= n ? true : fail("truncated input"); }

  // Reads one value at pos_ into a new node; depth counts enclosing containers.
  bool value(int depth, uint32_t keyBegin, uint32_t keyLength) {
    if (!need(1)) return false;
    const uint32_t index = static_cast<uint32_t>(nodes_.size());
    Document::Node& fresh = nodes_.emplace_back();
    fresh.begin = static_cast<uint32_t>(pos_);
    fresh.keyBegin = keyBegin;
    fresh.keyLength = keyLength;
    const unsigned char t = p_[pos_++];
    Kind kind = Kind::Nil;
    uint64_t length = 0;
    bool container = false;
    auto integer = [&](int n, bool isSigned) {
      if (!need(static_cast<size_t>(n))) return false;
      const uint64_t raw = be(p_ + pos_, n);
      pos_ += static_cast<size_t>(n);
      auto& node = nodes_[index];
      if (isSigned) {
        // Sign-extend from n bytes.
        const int shift = 64 - 8 * n;
        node.number.i = static_cast<int64_t>(raw << shift) >> shift;
        node.kind = Kind::Int;
      } else if (raw <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        node.number.i = static_cast<int64_t>(raw);
        node.kind = Kind::Int;
      } else {
        node.number.u = raw;
        node.kind = Kind::UInt;
      }
      return true;
    };
    auto sizedInto = [&](int n, uint64_t& out) {
      if (!need(static_cast<size_t>(n))) return false;
      out = be(p_ + pos_, n);
      pos_ += static_cast<size_t>(n);
      return true;
    };
    auto sized = [&](int n) { return sizedInto(n, length); };
    if (t <= 0x7f) {
      nodes_[index].kind = Kind::Int;
      nodes_[index].number.i = t;
    } else if (t >= 0xe0) {
      nodes_[index].kind = Kind::Int;
      nodes_[index].number.i = static_cast<int8_t>(t);
    } else if (t >= 0xa0 && t <= 0xbf) {
      kind = Kind::String;
      length = t & 0x1f;
    } else if (t >= 0x90 && t <= 0x9f) {
      kind = Kind::Array;
      length = t & 0x0f;
      container = true;
    } else if (t >= 0x80 && t <= 0x8f) {
      kind = Kind::Map;
      length = t & 0x0f;
      container = true;
    } else {
      switch (t) {
        case 0xc0: nodes_[index].kind = Kind::Nil; nodes_[index].holdsNil = true; break;
        case 0xc2: nodes_[index].kind = Kind::Bool; nodes_[index].number.b = false; break;
        case 0xc3: nodes_[index].kind = Kind::Bool; nodes_[index].number.b = true; break;
        case 0xcc: if (!integer(1, false)) return false; break;
        case 0xcd: if (!integer(2, false)) return false; break;
        case 0xce: if (!integer(4, false)) return false; break;
        case 0xcf: if (!integer(8, false)) return false; break;
        case 0xd0: if (!integer(1, true)) return false; break;
        case 0xd1: if (!integer(2, true)) return false; break;
        case 0xd2: if (!integer(4, true)) return false; break;
        case 0xd3: if (!integer(8, true)) return false; break;
        case 0xca: {
          if (!need(4)) return false;
          const float f = std::bit_cast<float>(static_cast<uint32_t>(be(p_ + pos_, 4)));
          pos_ += 4;
          nodes_[index].kind = Kind::Float;
          nodes_[index].number.d = static_cast<double>(f);
          break;
        }
        case 0xcb: {
          if (!need(8)) return false;
          nodes_[index].kind = Kind::Float;
          nodes_[index].number.d = std::bit_cast<double>(be(p_ + pos_, 8));
          pos_ += 8;
          break;
        }
        case 0xd9: kind = Kind::String; if (!sized(1)) return false; break;
        case 0xda: kind = Kind::String; if (!sized(2)) return false; break;
        case 0xdb: kind = Kind::String; if (!sized(4)) return false; break;
        case 0xc4: kind = Kind::Binary; if (!sized(1)) return false; break;
        case 0xc5: kind = Kind::Binary; if (!sized(2)) return false; break;
        case 0xc6: kind = Kind::Binary; if (!sized(4)) return false; break;
        case 0xdc: kind = Kind::Array; container = true; if (!sized(2)) return false; break;
        case 0xdd: kind = Kind::Array; container = true; if (!sized(4)) return false; break;
        case 0xde: kind = Kind::Map; container = true; if (!sized(2)) return false; break;
        case 0xdf: kind = Kind::Map; container = true; if (!sized(4)) return false; break;
        case 0xd4: case 0xd5: case 0xd6: case 0xd7: case 0xd8:
          // A whole extension is refused; a cut one reads as cut, as decode() says.
          if (!need(1 + (size_t{1} << (t - 0xd4)))) return false;
          return fail("unsupported extension type");
        case 0xc7: case 0xc8: case 0xc9: {
          if (!sized(t == 0xc7 ? 1 : t == 0xc8 ? 2 : 4)) return false;
          if (!need(1 + length)) return false;
          return fail("unsupported extension type");
        }
        default: return fail("malformed MessagePack");
      }
    }
    if (kind == Kind::String || kind == Kind::Binary) {
      if (!need(length)) return false;
      Document::Node& n = nodes_[index];
      n.kind = kind;
      n.dataBegin = static_cast<uint32_t>(pos_);
      n.count = static_cast<uint32_t>(length);
      pos_ += length;
    } else if (container) {
      if (depth >= maxDepth_) return fail("nesting too deep");
      // Every element takes at least one byte, so a longer count is a lie.
      if (length > size_) return fail("length exceeds input");
      nodes_[index].kind = kind;
      nodes_[index].count = static_cast<uint32_t>(length);
      bool nil = false;
      for (uint64_t i = 0; i < length; ++i) {
        uint32_t kb = 0, kl = 0;
        if (kind == Kind::Map) {
          if (!need(1)) return false;
          const unsigned char k = p_[pos_];
          uint64_t klen = 0;
          if (k >= 0xa0 && k <= 0xbf) {
            klen = k & 0x1f;
            ++pos_;
          } else if (k == 0xd9 || k == 0xda || k == 0xdb) {
            ++pos_;
            if (!sizedInto(k == 0xd9 ? 1 : k == 0xda ? 2 : 4, klen)) return false;
          } else {
            // Refused the way decode() refuses it: a cut or unknown key reads as such first.
            if ((k >= 0x80 && k <= 0x9f)) return fail("map key is not text");
            if (k == 0xdc || k == 0xde) return need(3) && fail("map key is not text");
            if (k == 0xdd || k == 0xdf) return need(5) && fail("map key is not text");
            return value(depth + 1, 0, 0) && fail("map key is not text");
          }
          if (!need(klen)) return false;
          kb = static_cast<uint32_t>(pos_);
          kl = static_cast<uint32_t>(klen);
          pos_ += klen;
        }
        const uint32_t child = static_cast<uint32_t>(nodes_.size());
        if (!need(1)) return false;
        const unsigned char c = p_[pos_];
        // Small integers and short texts, most of a room state, are read here
        // rather than by a call each.
        if (c <= 0x7f) {
          Document::Node& n = nodes_.emplace_back();
          n.kind = Kind::Int;
          n.number.i = c;
          n.begin = static_cast<uint32_t>(pos_);
          n.end = n.begin + 1;
          n.keyBegin = kb;
          n.keyLength = kl;
          n.after = child + 1;
          ++pos_;
          continue;
        }
        if (c >= 0xa0 && c <= 0xbf && size_ - pos_ > static_cast<size_t>(c & 0x1f)) {
          Document::Node& n = nodes_.emplace_back();
          n.kind = Kind::String;
          n.begin = static_cast<uint32_t>(pos_);
          n.dataBegin = n.begin + 1;
          n.count = c & 0x1f;
          n.end = n.dataBegin + n.count;
          n.keyBegin = kb;
          n.keyLength = kl;
          n.after = child + 1;
          pos_ = n.end;
          continue;
        }
        if (!value(depth + 1, kb, kl)) return false;
        nil = nil || nodes_[child].holdsNil;
      }
      nodes_[index].holdsNil = nil;
      if (kind == Kind::Map && hasDuplicateKeys(index)) return fail("duplicate map key");
    }
    nodes_[index].end = static_cast<uint32_t>(pos_);
    nodes_[index].after = static_cast<uint32_t>(nodes_.size());
    return true;
  }

  std::string_view keyOf(uint32_t i) const {
    return {reinterpret_cast<const char*>(p_) + nodes_[i].keyBegin, nodes_[i].keyLength};
  }

  bool hasDuplicateKeys(uint32_t map) {
    const uint32_t count = nodes_[map].count;
    if (count < 2) return false;
    const uint32_t end = static_cast<uint32_t>(nodes_.size());
    if (count <= 12) {
      for (uint32_t a = map + 1; a < end; a = nodes_[a].after)
        for (uint32_t b = nodes_[a].after; b < end; b = nodes_[b].after)
          if (keyOf(a) == keyOf(b)) return true;
      return false;
    }
    // Sort key hashes rather than keys; only a repeated hash needs the exact check.
    scratch_.clear();
    for (uint32_t a = map + 1; a < end; a = nodes_[a].after) {
      uint64_t h = 0xcbf29ce484222325ull;
      for (unsigned char c : keyOf(a)) h = (h ^ c) * 0x100000001b3ull;
      scratch_.push_back(h);
    }
    std::sort(scratch_.begin(), scratch_.end());
    if (std::adjacent_find(scratch_.begin(), scratch_.end()) == scratch_.end()) return false;
    std::vector<std::string_view> keys;
    for (uint32_t a = map + 1; a < end; a = nodes_[a].after) keys.push_back(keyOf(a));
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  const unsigned char* p_;
  size_t size_;
  size_t pos_ = 0;
  std::vector<Document::Node>& nodes_;
  std::vector<uint64_t>& scratch_;
  int maxDepth_;
  const char* error_ = nullptr;
};

}  // namespace

bool Document::parse(std::string bytes, std::string* error, int maxDepth) {
  bytes_ = std::move(bytes);
  return parseBuffer(error, maxDepth);
}

bool Document::parseBuffer(std::string* error, int maxDepth) {
  nodes_.clear();
  if (bytes_.size() > std::numeric_limits<uint32_t>::max()) {
    if (error != nullptr) *error = "input too large";
    return false;
  }
  Reader r(bytes_, nodes_, scratch_, maxDepth < 1 ? 1 : maxDepth);
  if (r.run()) return true;
  nodes_.clear();
  if (error != nullptr) *error = r.error();
  return false;
}

void Document::clear() {
  bytes_.clear();
  nodes_.clear();
}

Value Document::toValue(uint32_t index) const {
  if (index >= nodes_.size()) return Value();
  const Node& n = nodes_[index];
  switch (n.kind) {
    case Kind::Nil: return Value();
    case Kind::Bool: return Value(n.number.b);
    case Kind::Int: return Value(n.number.i);
    case Kind::UInt: return Value(n.number.u);
    case Kind::Float: return Value(n.number.d);
    case Kind::String: return Value(std::string(data(n)));
    case Kind::Binary: return Value(Binary{std::string(data(n))});
    case Kind::Array: {
      Array a;
      a.reserve(n.count);
      for (uint32_t c = index + 1; c < n.after; c = nodes_[c].after) a.push_back(toValue(c));
      return Value(std::move(a));
    }
    case Kind::Map: {
      MapEntries m;
      m.reserve(n.count);
      for (uint32_t c = index + 1; c < n.after; c = nodes_[c].after)
        m.emplace_back(std::string(key(nodes_[c])), toValue(c));
      return Value::map(std::move(m));
    }
  }
  return Value();
}

}  // namespace proto
