/*
 * Keeps a map as separately encoded MessagePack entries, so that a publish encodes again only what
 * was touched. set and edit mark an entry dirty; publish encodes the dirty ones, compares them
 * with the bytes of the last publish and returns a delta from the old whole encoding to the new
 * one, or nullopt when nothing differs. New keys go at the end, so the first publishedCount_
 * entries are those already in encoded_.
 */
#include "protocol/encoded_map.hpp"

#include "codec_detail.hpp"
#include "protocol/delta.hpp"

namespace proto {

namespace {

std::string mapHeader(size_t entries) {
  std::string out;
  detail::Packer pk(out);
  pk.pack_map(static_cast<uint32_t>(entries));
  return out;
}

void encodeEntry(const std::string& key, const Value& value, std::string& out) {
  out.clear();
  detail::Packer pk(out);
  detail::packStr(pk, key);
  detail::encodeInto(pk, value);
}

}  // namespace

EncodedMap::Entry* EncodedMap::entry(std::string_view key) {
  for (auto& e : entries_)
    if (e.key == key) return &e;
  return nullptr;
}

void EncodedMap::set(std::string_view key, Value value) {
  if (Entry* e = entry(key)) {
    e->value = std::move(value);
    e->dirty = true;
    return;
  }
  entries_.push_back(Entry{std::string(key), std::move(value), {}, true});
}

// Marks the entry dirty before the caller has changed anything, so the change must be made before
// the next publish clears the flag. The pointer goes into entries_, and a set that adds a key can
// invalidate it.
Value* EncodedMap::edit(std::string_view key) {
  Entry* e = entry(key);
  if (e == nullptr) return nullptr;
  e->dirty = true;
  return &e->value;
}

const Value* EncodedMap::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (e.key == key) return &e.value;
  return nullptr;
}

Value EncodedMap::value() const {
  MapEntries all;
  all.reserve(entries_.size());
  for (const auto& e : entries_) all.emplace_back(e.key, e.value);
  return Value::map(std::move(all));
}

std::optional<std::string> EncodedMap::publish() {
  const std::string oldHeader = mapHeader(publishedCount_);
  const std::string newHeader = mapHeader(entries_.size());
  bool changed = publishedCount_ != entries_.size();
  // The old pieces stay readable in encoded_ while the new ones are made.
  std::vector<std::string>& fresh = fresh_;
  fresh.resize(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    fresh[i].clear();
    if (!e.dirty) continue;
    e.dirty = false;
    encodeEntry(e.key, e.value, fresh[i]);
    if (i >= publishedCount_ || fresh[i] != e.bytes) {
      changed = true;
    } else {
      fresh[i].clear();  // the same bytes: kept as they are
    }
  }
  // An empty map still gets its first publish: nothing has changed then, but encoded_ is empty.
  if (!changed && !encoded_.empty()) return std::nullopt;

  std::string target;
  target.reserve(encoded_.size() + 256);
  target = newHeader;
  delta::Builder delta;
  // Before the first publish there is no source at all.
  const bool first = encoded_.empty();
  if (!first) delta.edit(0, oldHeader, newHeader);
  // The header's length varies (1 byte for 15 entries, 3 for 16), so the offset must come from the
  // old one.
  size_t from = oldHeader.size();  // where each published entry starts in encoded_
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    const bool published = i < publishedCount_;
    // An empty piece can stand for "unchanged" because an encoded entry has at least its key's
    // header byte.
    if (!fresh[i].empty() || !published) {
      if (published) {
        delta.edit(from, e.bytes, fresh[i]);
      } else if (!first) {
        delta.insert(fresh[i]);
      }
      // Must come before the swap, while e.bytes still has its old length.
      if (published) from += e.bytes.size();
      e.bytes.swap(fresh[i]);
    } else {
      delta.copy(from, e.bytes.size());
      from += e.bytes.size();
    }
    target += e.bytes;
  }
  if (first) delta.insert(target);
  std::string out = delta.finish(target);
  encoded_ = std::move(target);
  publishedCount_ = entries_.size();
  return out;
}

}  // namespace proto
