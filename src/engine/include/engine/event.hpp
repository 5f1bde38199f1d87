#pragma once
// Multicast events. Add returns a move-only Subscription that removes the
// handler when it is destroyed or reset, so an OnDisable cannot forget to
// unsubscribe. A raise calls, in subscription order, the handlers subscribed
// when it began; a handler added during a raise waits for the next one, and a
// handler removed during a raise is not called if it has not run yet (its
// owner may be about to disappear).
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace engine {

namespace detail {
struct EventCoreBase {
  virtual ~EventCoreBase() = default;
  virtual void Unsubscribe(uint64_t id) = 0;
};
}  // namespace detail

class Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::EventCoreBase> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  Subscription(Subscription&& o) noexcept : core_(std::move(o.core_)), id_(std::exchange(o.id_, 0)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      Reset();
      core_ = std::move(o.core_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { Reset(); }

  // Removes the handler now (no-op when already removed or the event is gone).
  void Reset() {
    if (id_ != 0) {
      if (auto core = core_.lock()) core->Unsubscribe(id_);
    }
    id_ = 0;
    core_.reset();
  }
  bool active() const { return id_ != 0 && !core_.expired(); }
  uint64_t id() const { return id_; }

 private:
  std::weak_ptr<detail::EventCoreBase> core_;
  uint64_t id_ = 0;
};

template <class... Args>
class Event {
 public:
  using Handler = std::function<void(Args...)>;

  Event() : core_(std::make_shared<Core>()) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  Event(Event&&) noexcept = default;
  Event& operator=(Event&&) noexcept = default;

  [[nodiscard]] Subscription Add(Handler handler) {
    if (!core_) core_ = std::make_shared<Core>();
    const uint64_t id = ++core_->nextId;
    core_->slots.push_back({id, std::make_shared<Slot>(Slot{std::move(handler), true})});
    return Subscription(std::weak_ptr<detail::EventCoreBase>(core_), id);
  }

  // Explicit removal by token; the token becomes inactive.
  void Remove(Subscription& token) {
    if (core_ && token.id() != 0) core_->Unsubscribe(token.id());
    token = Subscription();
  }

  void Clear() {
    if (!core_) return;
    for (auto& e : core_->slots) e.slot->live = false;
    core_->slots.clear();
  }

  std::size_t size() const { return core_ ? core_->slots.size() : 0; }
  bool empty() const { return size() == 0; }

  void Raise(Args... args) const {
    if (!core_ || core_->slots.empty()) return;
    // Keep the core alive: a handler may destroy the object that owns this event.
    auto core = core_;
    std::vector<std::shared_ptr<Slot>> snapshot;
    snapshot.reserve(core->slots.size());
    for (auto& e : core->slots) snapshot.push_back(e.slot);
    for (auto& s : snapshot) {
      if (s->live && s->fn) s->fn(args...);
    }
  }
  void operator()(Args... args) const { Raise(args...); }

 private:
  struct Slot {
    Handler fn;
    bool live;
  };
  struct Entry {
    uint64_t id;
    std::shared_ptr<Slot> slot;
  };
  struct Core final : detail::EventCoreBase {
    std::vector<Entry> slots;
    uint64_t nextId = 0;
    void Unsubscribe(uint64_t id) override {
      auto it = std::find_if(slots.begin(), slots.end(), [id](const Entry& e) { return e.id == id; });
      if (it == slots.end()) return;
      it->slot->live = false;
      slots.erase(it);
    }
  };
  std::shared_ptr<Core> core_;
};

}  // namespace engine
