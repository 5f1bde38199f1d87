#pragma once
// The Fossil delta format: copy and insert commands with a checksum.
#include <cstdint>
#include <string>
#include <string_view>

namespace proto::delta {

struct ApplyResult {
  bool ok = false;
  std::string output;  // the target when ok
  std::string error;   // a reason when not ok
};

// Applies a delta to source. Every bound and the checksum are verified; a bad
// delta is an error result, never undefined behaviour. maxOutput caps the
// declared length so a hostile delta cannot make us allocate without bound.
ApplyResult apply(std::string_view source, std::string_view delta, size_t maxOutput = 16u << 20);
// The same into `out`, whose capacity is reused; false with a reason in error.
bool applyTo(std::string_view source, std::string_view delta, std::string& out, const char** error,
             size_t maxOutput = 16u << 20);

// Creates a delta turning source into target.
std::string create(std::string_view source, std::string_view target);

// Writes a delta piece by piece, for a caller that knows which parts of the
// target are parts of the source (no search at all). Pieces go in target
// order; a copy that continues the one before it joins it.
class Builder {
 public:
  void copy(size_t sourceOffset, size_t length);
  void insert(std::string_view bytes);
  // A piece that was `before` at sourceOffset and is now `after`: what both
  // begin and end with is copied, the rest inserted.
  void edit(size_t sourceOffset, std::string_view before, std::string_view after);
  // The delta to `target`, which the pieces must have spelt out.
  std::string finish(std::string_view target);

 private:
  void flushCopy();
  std::string commands_;
  size_t copyFrom_ = 0;
  size_t copyLength_ = 0;
};

uint32_t checksum(std::string_view data);

}  // namespace proto::delta
