#pragma once
// A map published again and again as MessagePack plus Fossil deltas (a room's
// state): each top-level entry is kept encoded, so a change encodes only the
// entries it touched, and the delta from the last published encoding is
// written from those entries without searching the whole text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/value.hpp"

namespace proto {

class EncodedMap {
 public:
  // Sets an entry (appended when new); it goes out at the next publish().
  void set(std::string_view key, Value value);
  // The entry's value, to change in place; it is encoded again at the next
  // publish(). nullptr when there is no such entry.
  Value* edit(std::string_view key);
  const Value* find(std::string_view key) const;

  // Encodes what changed since the last call and returns the delta from the
  // encoding published then to the new one; nullopt when the bytes are the same.
  std::optional<std::string> publish();
  // The encoding as of the last publish() (empty before the first).
  const std::string& encoded() const { return encoded_; }
  // The whole map as a value, as of now.
  Value value() const;

 private:
  struct Entry {
    std::string key;
    Value value;
    std::string bytes;    // key and value as published last; empty for an entry not yet published
    bool dirty = true;
  };
  Entry* entry(std::string_view key);

  std::vector<Entry> entries_;
  size_t publishedCount_ = 0;  // entries in the last published encoding (the first ones)
  std::string encoded_;
  std::vector<std::string> fresh_;  // publish()'s scratch, kept for its capacity
};

}  // namespace proto
