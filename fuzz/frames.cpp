// Every frame decoder on arbitrary bytes: errors are fine, crashes are not.
#include <cstdint>
#include <string_view>

#include "protocol/frames.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)proto::decodeLobbyToClient(bytes);
  (void)proto::decodeRoomToClient(bytes);
  (void)proto::decodeLobbyToServer(bytes);
  (void)proto::decodeRoomToServer(bytes);
  // A decoded value must survive a re-encode and decode unchanged.
  if (auto v = proto::decode(bytes)) {
    auto again = proto::decode(proto::encode(*v));
    if (!again || !(*again == *v)) __builtin_trap();
  }
  return 0;
}
