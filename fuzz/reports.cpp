// The JSON report handlers: the first byte picks a state-path callback, the
// rest is the value at that path (report text, or a MessagePack number for the
// time-out). Nothing may crash, and a refused players report must leave both
// player records exactly as they were.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/object.hpp"
#include "engine/time.hpp"
#include "network/network_manager.hpp"
#include "protocol/state.hpp"
#include "protocol/value.hpp"

struct NetworkManagerReportProbe {
  static void Feed(NetworkManager& nm, uint8_t which, const proto::ListenerCall& call) {
    switch (which % 7) {
      case 0: nm.OnReady2StartCallback(call); break;
      case 1: nm.OnStartGameCallback(call); break;
      case 2: nm.OnChangeTurnCallback(call); break;
      case 3: nm.OnUpdateMoveCallback(call); break;
      case 4: nm.OnUpdateGameOverCallback(call); break;
      case 5: nm.OnNewMatchCallback(call); break;
      default: nm.OnTurnTimeOut(call); break;
    }
  }
};

namespace {
struct World {
  engine::LogCapture quiet{false};  // the warnings are expected; keep the run's output readable
  engine::Engine eng{std::make_unique<engine::ManualClock>()};
  NetworkManager* nm = nullptr;
  World() {
    nm = &engine::GameObject::Create("NetworkManager")->AddComponent<NetworkManager>();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  world.quiet.Clear();
  if (size == 0) return 0;
  uint8_t which = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::optional<proto::Value> value;
  if (which % 7 == 6) {
    if (auto v = proto::decode(rest)) value = *v;
  } else if (!(which & 0x80)) {
    value = proto::Value(rest);
  }  // a high bit with a JSON callback: a removed entry (no value)

  auto first = world.nm->FirstPlayerRecord();
  Player before = *first;
  proto::ListenerCall call;
  call.op = proto::Op::Replace;
  call.value = &value;
  NetworkManagerReportProbe::Feed(*world.nm, which, call);
  // Either both records were replaced by new ones or the old one is untouched.
  if (world.nm->FirstPlayerRecord() == first) {
    const Player& now = *first;
    if (now.Id != before.Id || now.Name != before.Name || now.CountryCode != before.CountryCode ||
        now.PieceType != before.PieceType || now.IsMaster != before.IsMaster)
      __builtin_trap();
  }
  return 0;
}
