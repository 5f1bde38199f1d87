#pragma once
// Scene objects and their components.
//
// GameObjects form trees owned by the running Engine: roots by the engine,
// children by their parent. Components are owned by their object. Everything
// else holds plain pointers for the moment or Ref<T> across frames: a Ref
// turns null once its target has really been destroyed.
//
// Lifecycle of a component (all on the main thread):
//   Awake      once, the first time its object is active in the hierarchy: at
//              AddComponent, or at the end of the BuildScope it was added in
//              (scene builders and prefab instantiation run inside one, so
//              their fields are set first), or when its object is activated.
//   OnEnable   after Awake and whenever it becomes enabled while its object
//              is active in the hierarchy.
//   Start      once, in the update phase of the first frame in which it is
//              enabled and active, before its first Update.
//   Update     every frame while enabled and active.
//   OnDisable  when it stops being enabled and active (SetEnabled(false),
//              SetActive(false) on it or an ancestor, destruction).
//   OnDestroy  at the real destruction (end of frame, scene replacement,
//              shutdown), after OnDisable; only for components that awoke.
//   OnApplicationQuit  on every component when the engine shuts down.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/routine.hpp"
#include "engine/transform.hpp"

namespace engine {

class GameObject;
class Component;
class Engine;

namespace detail {
struct Life {
  bool alive = true;
};
// Components of objects active in the hierarchy, neither being destroyed, in
// hierarchy order: roots in the order they became roots, each followed by its
// descendants depth first, components in the order they were added.
std::vector<Component*> LiveComponents();
}  // namespace detail

// Readable name of a type: "NetworkManager", "engine::TweenScale".
std::string TypeName(const std::type_info& type);
template <class T>
std::string TypeName() {
  return TypeName(typeid(T));
}

// Common base of GameObject and Component: identity and the life token read by Ref.
class Object {
 public:
  Object();
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  uint64_t instanceId() const { return id_; }
  const std::shared_ptr<detail::Life>& life() const { return life_; }

 private:
  uint64_t id_;
  std::shared_ptr<detail::Life> life_;
};

// Non-owning handle that knows when its target is gone.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(T* p) : ptr_(p), life_(p ? static_cast<const Object*>(p)->life() : nullptr) {}
  Ref(T& p) : Ref(&p) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& o) : ptr_(o.get()), life_(ptr_ ? o.lifeToken() : nullptr) {}

  T* get() const { return (life_ && life_->alive) ? ptr_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  void reset() {
    ptr_ = nullptr;
    life_.reset();
  }
  // Identity comparison; two dead refs to different targets still differ.
  template <class U>
  bool operator==(const Ref<U>& o) const {
    return static_cast<const void*>(ptr_) == static_cast<const void*>(o.rawPointer());
  }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }
  bool operator==(const T* p) const { return get() == p; }

  const std::shared_ptr<detail::Life>& lifeToken() const { return life_; }
  const T* rawPointer() const { return ptr_; }

 private:
  T* ptr_ = nullptr;
  std::shared_ptr<detail::Life> life_;
};

class Component : public Object {
 public:
  Component() = default;
  ~Component() override;

  GameObject& gameObject() const { return *owner_; }
  Transform& transform() const;

  bool enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool isActiveAndEnabled() const;
  // Destroy() was called on it or its object; it disappears at the end of the frame.
  bool isDestroying() const;

  template <class T>
  T* GetComponent() const;

  // Runs `routine` at once up to its first wait; later steps run in the routine
  // phase. Fails (empty handle, error logged) when the object is inactive.
  // Deactivating the object or destroying the component stops its routines;
  // SetEnabled(false) does not.
  RoutineHandle StartRoutine(Routine routine);
  void StopRoutine(RoutineHandle handle);
  void StopAllRoutines();
  bool IsRoutineRunning(RoutineHandle handle) const;

 protected:
  virtual void Awake() {}
  virtual void OnEnable() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void OnDisable() {}
  virtual void OnDestroy() {}
  virtual void OnApplicationQuit() {}

 private:
  friend class GameObject;
  friend class Engine;
  friend class BuildScope;
  friend void Destroy(Component* component);
  friend std::vector<Component*> detail::LiveComponents();

  GameObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool awakePending_ = false;  // queued in a BuildScope
  bool live_ = false;          // OnEnable delivered, OnDisable not yet
  bool started_ = false;
  bool destroyRequested_ = false;
  bool destroyed_ = false;     // OnDestroy delivered
  signed char isTween_ = -1;   // the tween phase's cast, made once (-1: not yet)
};

class GameObject final : public Object {
 public:
  // Creates an active object under `parent` (a scene root when null) in the running engine.
  static GameObject* Create(std::string name = "GameObject", GameObject* parent = nullptr);

  // "Root/Child/Leaf" walks from a root; a single name finds the first object
  // with that name anywhere, in hierarchy order. Inactive objects are included,
  // objects being destroyed are not.
  static GameObject* Find(std::string_view pathOrName);

  ~GameObject() override;

  const std::string& name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const;
  void SetActive(bool value);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  GameObject* parent() const { return parent_; }
  // Moves the object under `newParent` as its last child (a root when null).
  // Refused with an error when `newParent` is the object itself or below it.
  void SetParent(GameObject* newParent);
  std::size_t childCount() const { return children_.size(); }
  GameObject* GetChild(std::size_t index) const;
  std::vector<GameObject*> children() const;
  int siblingIndex() const;
  void SetSiblingIndex(int index);  // clamped; the last sibling draws on top
  GameObject* root();

  // Path of direct-child names ("Panel/Title") below this object.
  GameObject* FindChild(std::string_view path) const;
  // First descendant with this name, depth first.
  GameObject* FindDescendant(std::string_view name) const;

  template <class T, class... A>
  T& AddComponent(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *c;
    Attach(std::move(c));
    return ref;
  }
  template <class T>
  T* GetComponent() const {
    // The UI asks every object for the same few types every frame; a failed
    // dynamic_cast walks type names, so answers (misses too) are remembered
    // until the component list changes.
    const std::type_info* type = &typeid(T);
    for (const auto& e : lookups_)
      if (e.type == type) return static_cast<T*>(e.found);
    T* found = nullptr;
    for (auto& c : components_)
      if ((found = dynamic_cast<T*>(c.get()))) break;
    if (lookups_.size() < kMaxLookups) lookups_.push_back({type, found});
    return found;
  }
  template <class T>
  std::vector<T*> GetComponents() const {
    std::vector<T*> out;
    for (auto& c : components_)
      if (auto* p = dynamic_cast<T*>(c.get())) out.push_back(p);
    return out;
  }
  // This object first, then descendants depth first; inactive objects skipped unless asked.
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    T* found = nullptr;
    Visit(includeInactive, [&](const GameObject& go) {
      found = go.GetComponent<T>();
      return found == nullptr;
    });
    return found;
  }
  template <class T>
  std::vector<T*> GetComponentsInChildren(bool includeInactive = false) const {
    std::vector<T*> out;
    Visit(includeInactive, [&](const GameObject& go) {
      for (T* p : go.GetComponents<T>()) out.push_back(p);
      return true;
    });
    return out;
  }
  std::vector<Component*> components() const;

  // Deferred to the end of the frame; children go too.
  void Destroy();
  bool isDestroying() const;

  // Keeps this object's root (and so this object) through scene replacement.
  // Meant for root objects; on a child it warns and marks the whole root.
  void DontDestroyOnLoad();
  bool dontDestroyOnLoad() const;

 private:
  friend class Engine;
  friend class Component;
  friend std::vector<Component*> detail::LiveComponents();
  explicit GameObject(std::string name);

  void Attach(std::unique_ptr<Component> c);
  // Calls f on this object and descendants until f returns false.
  bool Visit(bool includeInactive, const std::function<bool(const GameObject&)>& f) const;

  std::string name_;
  bool activeSelf_ = true;
  bool destroyRequested_ = false;
  bool keepOnLoad_ = false;
  Transform transform_{};
  GameObject* parent_ = nullptr;
  std::vector<std::unique_ptr<GameObject>> children_;
  // GetComponent answers for the current component list (declared before
  // the components, so it outlives them in the destructor).
  struct Lookup {
    const std::type_info* type;
    void* found;  // a T*, or null
  };
  static constexpr std::size_t kMaxLookups = 12;
  mutable std::vector<Lookup> lookups_;
  std::vector<std::unique_ptr<Component>> components_;
};

template <class T>
T* Component::GetComponent() const {
  return owner_ ? owner_->GetComponent<T>() : nullptr;
}

// While a BuildScope lives, components added to active objects wait for their
// Awake/OnEnable until the outermost scope ends, so a builder can set their
// fields first. Scene builders and prefab instantiation open one themselves.
class BuildScope {
 public:
  BuildScope();
  ~BuildScope();
  BuildScope(const BuildScope&) = delete;
  BuildScope& operator=(const BuildScope&) = delete;
};

// A template object: a name and a function that fills a fresh root object
// (components, children, field values). Copies share the builder.
class Prefab {
 public:
  using Builder = std::function<void(GameObject& root)>;
  Prefab() = default;
  Prefab(std::string name, Builder build);

  const std::string& name() const { return name_; }
  bool valid() const { return static_cast<bool>(build_); }
  explicit operator bool() const { return valid(); }

  // A new object named after the prefab under `parent` (a root when null);
  // nullptr (error logged) for an empty prefab.
  GameObject* Instantiate(GameObject* parent = nullptr) const;

 private:
  std::string name_;
  std::shared_ptr<const Builder> build_;
};

inline GameObject* Instantiate(const Prefab& prefab, GameObject* parent = nullptr) {
  return prefab.Instantiate(parent);
}

// Named prefabs, the "resources folder" of templates loaded by name.
namespace Resources {
void RegisterPrefab(Prefab prefab);  // replaces one of the same name
const Prefab* LoadPrefab(std::string_view name);  // nullptr when unknown
void UnregisterPrefab(std::string_view name);
}  // namespace Resources

void Destroy(GameObject* object);   // null is ignored
void Destroy(Component* component); // null is ignored
inline void DontDestroyOnLoad(GameObject* object) {
  if (object) object->DontDestroyOnLoad();
}

// Every live instance of T on an active object in the loaded scenes (order as above;
// disabled components are included, as their objects are active).
template <class T>
std::vector<T*> FindObjectsOfType() {
  std::vector<T*> out;
  for (Component* c : detail::LiveComponents())
    if (auto* p = dynamic_cast<T*>(c)) out.push_back(p);
  return out;
}
template <class T>
T* FindObjectOfType() {
  for (Component* c : detail::LiveComponents())
    if (auto* p = dynamic_cast<T*>(c)) return p;
  return nullptr;
}

}  // namespace engine
