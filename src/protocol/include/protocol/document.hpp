#pragma once
// A MessagePack value read in place: its nodes in pre-order in one vector,
// texts as offsets into the bytes it owns. Reading a room state this way costs
// no allocation once the vectors have grown, and two documents compare
// subtree by subtree through their encoded bytes.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/value.hpp"

namespace proto {

class Document {
 public:
  struct Node {
    Value::Kind kind = Value::Kind::Nil;
    bool holdsNil = false;    // a nil somewhere at or under this node
    uint32_t begin = 0;       // the node's encoded bytes: [begin, end)
    uint32_t end = 0;
    uint32_t keyBegin = 0;    // its key's text when a map member
    uint32_t keyLength = 0;
    uint32_t count = 0;       // members of a container, bytes of a text or binary
    uint32_t dataBegin = 0;   // first byte of a text or binary
    uint32_t after = 0;       // index of the first node past this subtree
    union {
      bool b;
      int64_t i;
      uint64_t u;
      double d;
    } number{};
  };

  // Reads all of `bytes` into this document, with decode()'s rules and
  // reasons. On failure the document is empty (its buffers are kept for reuse).
  bool parse(std::string bytes, std::string* error = nullptr, int maxDepth = 32);
  void clear();

  const std::string& bytes() const { return bytes_; }
  std::string& buffer() { return bytes_; }  // to fill before parseBuffer()
  bool parseBuffer(std::string* error = nullptr, int maxDepth = 32);

  bool empty() const { return nodes_.empty(); }
  const std::vector<Node>& nodes() const { return nodes_; }
  const Node& node(uint32_t i) const { return nodes_[i]; }
  std::string_view key(const Node& n) const { return {bytes_.data() + n.keyBegin, n.keyLength}; }
  std::string_view data(const Node& n) const { return {bytes_.data() + n.dataBegin, n.count}; }
  std::string_view span(const Node& n) const { return {bytes_.data() + n.begin, n.end - n.begin}; }

  // The node as a Value (the whole document by default; nil when empty).
  Value toValue(uint32_t index = 0) const;

 private:
  std::string bytes_;
  std::vector<Node> nodes_;
  std::vector<uint64_t> scratch_;
};

}  // namespace proto
