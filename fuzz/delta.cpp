// Delta apply on hostile input, and create/apply round trips on split input.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/delta.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t cut = size ? data[0] % (size + 1) : 0;
  std::string_view source = all.substr(0, cut), rest = all.substr(cut);
  (void)proto::delta::apply(source, rest, 1 << 20);
  auto made = proto::delta::create(source, rest);
  auto back = proto::delta::apply(source, made);
  if (!back.ok || back.output != rest) __builtin_trap();
  return 0;
}
