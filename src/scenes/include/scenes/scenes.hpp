#pragma once
// The three scenes of the game, built in code. Each builder creates, in the
// running engine, every object, widget, layout value and button binding of
// its scene (the engine runs it inside a BuildScope when the scene loads).
// RegisterScenes() installs them in the build list by SceneId.

#include "network/network_settings.hpp"

// The server address the menu scene gives NetworkManager when it places it
// (the program reads the settings asset and applies --server). Without a
// call, the asset under the assets folder is read.
void SetMenuNetworkSettings(const NetworkSettings& settings);

// SceneId 0: splash, login and every menu screen, plus the scene-placed
// singletons (PersistentData, NetworkManager, dialogs).
void BuildMenuScene();
// SceneId 1: a match against the server's AI.
void BuildSinglePlayerGameScene();
// SceneId 2: an online match between two players.
void BuildMultiPlayerGameScene();

// Installs the build list 0 menu, 1 single player, 2 multiplayer in the
// running engine (engine::Engine::Current()).
void RegisterScenes();
