#pragma once
// Process-wide singleton components.
//
// class NetworkManager : public SingletonComponent<NetworkManager> { ... };
// NetworkManager* nm = NetworkManager::Instance();   // may be null; test it
//
// A deriving class that overrides Awake or OnDestroy calls the base's first:
// Awake is the creation step (registration, persistence, removal of
// duplicates) and OnDestroy the destruction step (the two flags).
// Put singletons on root objects so that surviving scene changes keeps only them.
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/log.hpp"
#include "engine/test_reset.hpp"

// Names the template object from which a missing singleton is instantiated.
// Attach it by specialising SingletonPrefab<T>; no class of the game does.
struct PrefabAttribute {
  std::string_view Name;
  constexpr PrefabAttribute() = default;
  constexpr explicit PrefabAttribute(std::string_view name) : Name(name) {}
};

template <class T>
struct SingletonPrefab {
  static constexpr PrefabAttribute value{};
};

template <class T>
class SingletonComponent : public engine::Component {
 public:
  // The instance registers itself when created and survives scene changes.
  bool Persistent = true;

  // The registered instance, looked up or created on first use; null once it is gone.
  static T* Instance() {
    (void)registered_;
    if (!instantiated_) CreateInstance();
    return instance_.get();
  }
  static bool Instantiated() { return instantiated_; }
  static bool Destroyed() { return destroyed_; }

 protected:
  SingletonComponent() = default;

  void Awake() override {
    (void)registered_;
    if (!instance_) {
      if (Persistent) {
        CreateInstance();
        gameObject().DontDestroyOnLoad();
      }
      return;
    }
    if (Persistent) gameObject().DontDestroyOnLoad();
    if (instance_.get() != static_cast<T*>(this)) engine::Destroy(&gameObject());
  }

  void OnDestroy() override {
    destroyed_ = true;
    instantiated_ = false;
  }

 private:
  static void CreateInstance() {
    if (destroyed_) return;
    engine::Engine* eng = engine::Engine::Current();
    // Nothing is created while the engine tears down (or before it runs).
    if (!eng || eng->isShuttingDown()) return;

    auto found = engine::FindObjectsOfType<T>();
    if (!found.empty()) {
      if (found.size() >= 2) {
        engine::log::Warning("There is more than one instance of Singleton of type \"" + engine::TypeName<T>() +
                             "\". Keeping the first one. Destroying the others.");
        for (std::size_t i = 1; i < found.size(); ++i) engine::Destroy(&found[i]->gameObject());
      }
      instance_ = found.front();
      found.front()->gameObject().SetActive(true);
    } else {
      engine::GameObject* go = nullptr;
      constexpr std::string_view prefabName = SingletonPrefab<T>::value.Name;
      if constexpr (!prefabName.empty()) {
        const engine::Prefab* prefab = engine::Resources::LoadPrefab(prefabName);
        if (!prefab) {
          // Reported and left unregistered; the next Instance tries again.
          engine::log::Error("Could not find Prefab \"" + std::string(prefabName) +
                             "\" on Resources for Singleton of type \"" + engine::TypeName<T>() + "\".");
          return;
        }
        go = prefab->Instantiate();
        if (go) go->SetName(std::string(prefabName));
      } else {
        go = engine::GameObject::Create(engine::TypeName<T>());
      }
      if (!go) return;
      if (!instance_) {
        T* component = go->GetComponent<T>();
        if (!component) component = &go->AddComponent<T>();
        instance_ = component;
      }
    }
    instantiated_ = true;
    destroyed_ = false;
  }

  // Forgets the instance and the latch, for a test binary that runs another
  // engine after this one in the same process.
  static void ForgetForTests() {
    instance_ = engine::Ref<T>{};
    instantiated_ = false;
    destroyed_ = false;
  }

  static inline engine::Ref<T> instance_;
  static inline bool instantiated_ = false;
  static inline bool destroyed_ = false;
  // Instantiated with the class: every singleton type takes part in the reset.
  static inline const bool registered_ = engine::testing::RegisterReset(&SingletonComponent::ForgetForTests);
};
