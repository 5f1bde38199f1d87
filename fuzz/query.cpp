// The room-connection query decoder the server runs on every connection URL.
#include <cstdint>
#include <string_view>

#include "protocol/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto pairs = proto::decodeQuery(text)) {
    // Whatever decoded must encode and decode back to the same pairs.
    auto again = proto::decodeQuery(proto::encodeQuery(*pairs));
    if (!again || *again != *pairs) __builtin_trap();
  }
  return 0;
}
