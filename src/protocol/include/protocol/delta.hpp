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

uint32_t checksum(std::string_view data);

}  // namespace proto::delta
