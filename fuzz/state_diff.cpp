// The state diff and listener walk on two decoded trees, plus patch handling.
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/state.hpp"
#include "protocol/value.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t cut = size ? data[0] % (size + 1) : 0;
  auto a = proto::decode(all.substr(0, cut));
  auto b = proto::decode(all.substr(cut));
  proto::Listeners listeners;
  int calls = 0;
  for (const char* p : {"ready2StartEvent/:id/:data", "turnTimeOut", ":number/:string/:axis", ":any"})
    listeners.add(p, [&](const proto::ListenerCall&) { ++calls; });
  listeners.setDefault([&](const proto::Change&) { ++calls; });
  if (a && b) listeners.dispatch(proto::diff(*a, *b));
  // The second half as a patch against the first half taken as a full state.
  proto::RoomState state;
  auto full = state.setFull(std::string(all.substr(0, cut)));
  if (full.ok) state.commit();
  std::string before = state.encoded();
  auto patched = state.applyPatch(all.substr(cut));
  if (!patched.ok && state.encoded() != before) __builtin_trap();
  return calls < 0 ? 1 : 0;
}
