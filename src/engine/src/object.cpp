/*
 * Implements the object tree: a GameObject owns its components and children, while the engine owns
 * the roots. Changes to active state, parent or enabled state are stored here first and then
 * passed to the engine, which refreshes what they affect. Destroying sets a mark and tells the
 * engine that work is pending; the name searches then pass over marked objects although they are
 * still in the tree. Instantiating a prefab runs its builder inside a BuildScope, and the
 * outermost scope refreshes the queued components when it closes.
 */
#include "engine/object.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>

#include "engine/engine.hpp"
#include "engine/log.hpp"

namespace engine {

// The demangler allocates its result with malloc, hence std::free, which also accepts the null
// left by a failure. In that case the raw type name is returned.
std::string TypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && demangled) ? demangled : type.name();
  std::free(demangled);
  return out;
}

namespace {
std::atomic<uint64_t> g_nextObjectId{0};

// Empty parts are dropped, so "/a//b/" gives "a" and "b". The parts are views into the caller's
// text and must not outlive it.
std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}
}  // namespace

Object::Object() : id_(++g_nextObjectId), life_(std::make_shared<detail::Life>()) {}
// The life record is shared, so whoever still holds it can read that the object is gone without
// touching the object.
Object::~Object() { life_->alive = false; }

// ---- Component

Component::~Component() = default;

Transform& Component::transform() const { return owner_->transform(); }

void Component::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  if (auto* e = Engine::Current(); e && owner_) e->RefreshComponent(this);
}

bool Component::isActiveAndEnabled() const { return enabled_ && owner_ && owner_->activeInHierarchy(); }

bool Component::isDestroying() const { return destroyRequested_ || destroyed_ || (owner_ && owner_->isDestroying()); }

RoutineHandle Component::StartRoutine(Routine routine) { return Engine::Get().StartRoutine(this, std::move(routine)); }
void Component::StopRoutine(RoutineHandle handle) {
  if (auto* e = Engine::Current()) e->StopRoutine(this, handle);
}
void Component::StopAllRoutines() {
  if (auto* e = Engine::Current()) e->StopAllRoutines(this);
}
bool Component::IsRoutineRunning(RoutineHandle handle) const {
  auto* e = Engine::Current();
  return e && e->IsRoutineRunning(this, handle);
}

// ---- GameObject

GameObject::GameObject(std::string name) : name_(std::move(name)) {}
GameObject::~GameObject() = default;

// Ownership moves to the parent or the engine before returning; the caller gets a plain pointer
// and must not delete it.
GameObject* GameObject::Create(std::string name, GameObject* parent) {
  Engine& e = Engine::Get();
  std::unique_ptr<GameObject> go(new GameObject(std::move(name)));
  GameObject* raw = go.get();
  if (parent) {
    raw->parent_ = parent;
    parent->children_.push_back(std::move(go));
  } else {
    e.AdoptRoot(std::move(go));
  }
  return raw;
}

GameObject* GameObject::Find(std::string_view pathOrName) {
  Engine* e = Engine::Current();
  if (!e) return nullptr;
  auto parts = SplitPath(pathOrName);
  if (parts.empty()) return nullptr;
  // Any slash makes the path start at a root: "A/B" needs a root named A, and even "A/" matches
  // roots alone. If one root A has no B, the next root of that name is tried. Without a slash,
  // descendants are searched too.
  if (pathOrName.find('/') != std::string_view::npos) {
    for (auto& r : e->roots_) {
      if (r->destroyRequested_ || r->name_ != parts[0]) continue;
      GameObject* cur = r.get();
      for (std::size_t i = 1; cur && i < parts.size(); ++i) cur = cur->FindChild(parts[i]);
      if (cur) return cur;
    }
    return nullptr;
  }
  for (auto& r : e->roots_) {
    if (r->destroyRequested_) continue;
    if (r->name_ == parts[0]) return r.get();
    if (auto* d = r->FindDescendant(parts[0])) return d;
  }
  return nullptr;
}

bool GameObject::activeInHierarchy() const {
  for (const GameObject* g = this; g; g = g->parent_)
    if (!g->activeSelf_) return false;
  return true;
}

void GameObject::SetActive(bool value) {
  if (activeSelf_ == value) return;
  activeSelf_ = value;
  if (auto* e = Engine::Current()) e->Refresh(this);
}

void GameObject::SetParent(GameObject* newParent) {
  if (newParent == parent_) return;
  // Walks up from the new parent. Meeting this object there would mean a cycle, with the object
  // owned by its own subtree.
  for (GameObject* g = newParent; g; g = g->parent_) {
    if (g == this) {
      log::Error("SetParent refused: \"" + name_ + "\" cannot be placed below itself");
      return;
    }
  }
  Engine& e = Engine::Get();
  auto owned = e.Detach(this);
  if (!owned) return;
  if (newParent) {
    parent_ = newParent;
    newParent->children_.push_back(std::move(owned));
  } else {
    parent_ = nullptr;
    e.AdoptRoot(std::move(owned));
  }
  // Active state depends on the ancestors, so the refresh must come after the new parent is set.
  e.Refresh(this);
}

GameObject* GameObject::GetChild(std::size_t index) const {
  return index < children_.size() ? children_[index].get() : nullptr;
}

std::vector<GameObject*> GameObject::children() const {
  std::vector<GameObject*> out;
  out.reserve(children_.size());
  for (auto& c : children_) out.push_back(c.get());
  return out;
}

// A root is looked up in the engine's list, so without an engine it has no index and gets -1; a
// child needs no engine.
int GameObject::siblingIndex() const {
  Engine* e = Engine::Current();
  if (!parent_ && !e) return -1;
  const auto& list = parent_ ? parent_->children_ : e->roots_;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return static_cast<int>(i);
  return -1;
}

void GameObject::SetSiblingIndex(int index) {
  Engine& e = Engine::Get();
  auto& list = parent_ ? parent_->children_ : e.roots_;
  auto it = std::find_if(list.begin(), list.end(), [this](auto& p) { return p.get() == this; });
  if (it == list.end()) return;
  auto owned = std::move(*it);
  list.erase(it);
  // The index counts positions after removal: moving A to 1 in A, B, C leaves B, C and gives B, A,
  // C. Negative values go to the front and large ones to the end.
  const auto pos = std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(list.size()));
  list.insert(list.begin() + pos, std::move(owned));
}

GameObject* GameObject::root() {
  GameObject* g = this;
  while (g->parent_) g = g->parent_;
  return g;
}

// Each part takes the first child of that name and never goes back. With two children named A
// where just the second has a B, "A/B" gives null.
GameObject* GameObject::FindChild(std::string_view path) const {
  auto parts = SplitPath(path);
  if (parts.empty()) return nullptr;
  const GameObject* cur = this;
  for (auto part : parts) {
    const GameObject* next = nullptr;
    for (auto& c : cur->children_) {
      if (!c->destroyRequested_ && c->name_ == part) {
        next = c.get();
        break;
      }
    }
    if (!next) return nullptr;
    cur = next;
  }
  return const_cast<GameObject*>(cur);
}

// Searches depth first, so a match deep below the first child wins over the second child itself.
GameObject* GameObject::FindDescendant(std::string_view name) const {
  for (auto& c : children_) {
    if (c->destroyRequested_) continue;
    if (c->name_ == name) return c.get();
    if (auto* d = c->FindDescendant(name)) return d;
  }
  return nullptr;
}

std::vector<Component*> GameObject::components() const {
  std::vector<Component*> out;
  out.reserve(components_.size());
  for (auto& c : components_) out.push_back(c.get());
  return out;
}

void GameObject::Destroy() {
  destroyRequested_ = true;
  if (auto* e = Engine::Current()) e->destroyPending_ = true;
}

// A mark on any ancestor counts, because children go with their owner.
bool GameObject::isDestroying() const {
  for (const GameObject* g = this; g; g = g->parent_)
    if (g->destroyRequested_) return true;
  return false;
}

void GameObject::DontDestroyOnLoad() {
  GameObject* r = root();
  // The flag is kept on the root, so the warning appears once per root, before it is first set.
  if (r != this && !r->keepOnLoad_)
    log::Warning("DontDestroyOnLoad on \"" + name_ + "\", which is not a root: its root \"" + r->name_ +
                 "\" is kept instead");
  r->keepOnLoad_ = true;
}
bool GameObject::dontDestroyOnLoad() const {
  const GameObject* g = this;
  while (g->parent_) g = g->parent_;
  return g->keepOnLoad_;
}

void GameObject::Attach(std::unique_ptr<Component> c) {
  Component* raw = c.get();
  // The owner must be set before the refresh, since isActiveAndEnabled is false without one.
  raw->owner_ = this;
  components_.push_back(std::move(c));
  lookups_.clear();
  Engine::Get().RefreshComponent(raw);
}

// False means the callback asked to stop, and it ends the whole walk; a skipped inactive object
// returns true. Ancestors are checked by each call, which is why an inactive start yields nothing.
bool GameObject::Visit(bool includeInactive, const std::function<bool(const GameObject&)>& f) const {
  if (!includeInactive && !activeInHierarchy()) return true;
  if (!f(*this)) return false;
  for (auto& c : children_) {
    if (!includeInactive && !c->activeSelf_) continue;
    if (!c->Visit(includeInactive, f)) return false;
  }
  return true;
}

// ---- BuildScope, Prefab, Resources, free functions

BuildScope::BuildScope() { ++Engine::Get().buildDepth_; }

BuildScope::~BuildScope() {
  Engine* e = Engine::Current();
  // Scopes nest: an inner one takes the depth from 2 to 1 and returns, and the outer one reaches 0
  // and drains the queue.
  if (!e || --e->buildDepth_ > 0) return;
  // Components added while the queue drains (by Awake or OnEnable) wake at once.
  auto queue = std::move(e->buildQueue_);
  e->buildQueue_.clear();
  for (auto& ref : queue) {
    // Resolved one by one at its turn, so an entry that yields null is passed over.
    if (Component* c = ref.get()) {
      c->awakePending_ = false;
      e->RefreshComponent(c);
    }
  }
}

Prefab::Prefab(std::string name, Builder build)
    : name_(std::move(name)), build_(build ? std::make_shared<const Builder>(std::move(build)) : nullptr) {}

GameObject* Prefab::Instantiate(GameObject* parent) const {
  if (!build_) {
    log::Error("Instantiate: the template \"" + name_ + "\" is empty");
    return nullptr;
  }
  // Closes on return, after the builder has run, so queued components are refreshed with the
  // object's tree in place. Inside another open scope they wait for that one.
  BuildScope scope;
  GameObject* go = GameObject::Create(name_, parent);
  try {
    (*build_)(*go);
  } catch (const std::exception& ex) {
    // The partly built object stays in the tree and is still returned, so a non-null result does
    // not prove that the builder completed.
    log::Error("Instantiate: building \"" + name_ + "\" failed: " + ex.what());
  }
  return go;
}

namespace {
// The transparent comparator lets find take a string_view without building a string. Map nodes do
// not move, so a pointer from LoadPrefab survives later registrations; registering the same name
// again changes the prefab it points to.
std::map<std::string, Prefab, std::less<>>& Registry() {
  static std::map<std::string, Prefab, std::less<>> r;
  return r;
}
}  // namespace

void Resources::RegisterPrefab(Prefab prefab) {
  // Copied out first, because the prefab is moved from in the next statement.
  auto name = prefab.name();
  Registry().insert_or_assign(std::move(name), std::move(prefab));
}

const Prefab* Resources::LoadPrefab(std::string_view name) {
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : &it->second;
}

void Resources::UnregisterPrefab(std::string_view name) {
  auto it = Registry().find(name);
  if (it != Registry().end()) Registry().erase(it);
}

void Destroy(GameObject* object) {
  if (object) object->Destroy();
}

void Destroy(Component* component) {
  if (!component) return;
  component->destroyRequested_ = true;
  if (auto* e = Engine::Current()) e->destroyPending_ = true;
}

// Lists an object's components before those of its children. An inactive or marked object cuts off
// its whole subtree, but a component's own enabled flag is not checked here.
std::vector<Component*> detail::LiveComponents() {
  std::vector<Component*> out;
  Engine* e = Engine::Current();
  if (!e) return out;
  // Runs twice a frame over every object: a plain recursion, no std::function.
  auto walk = [&out](auto& self, const GameObject& go) -> void {
    if (!go.activeSelf_ || go.destroyRequested_) return;
    for (auto& c : go.components_)
      if (!c->destroyRequested_ && !c->destroyed_) out.push_back(c.get());
    for (auto& ch : go.children_) self(self, *ch);
  };
  // The previous size predicts the next one: after 100 components, room for 116 is reserved, which
  // avoids repeated growth.
  static std::size_t lastCount = 0;
  out.reserve(lastCount + 16);
  for (auto& r : e->roots_) walk(walk, *r);
  lastCount = out.size();
  return out;
}

}  // namespace engine
