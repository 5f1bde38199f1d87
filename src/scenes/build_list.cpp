/*
 * Hands the engine its scene builders in order: menu, single-player, then multiplayer.
 */
#include "engine/engine.hpp"
#include "scenes/scenes.hpp"

void RegisterScenes() {
  engine::Engine& eng = engine::Engine::Get();
  eng.SetBuildList({[] { BuildMenuScene(); }, [] { BuildSinglePlayerGameScene(); },
                    [] { BuildMultiPlayerGameScene(); }});
}
