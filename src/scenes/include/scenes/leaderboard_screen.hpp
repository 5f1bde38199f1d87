#pragma once
// The menu scene's leaderboard screen (an overlay above the menus) and the
// desktop games kit that feeds it.
#include <memory>

#include "network/network_settings.hpp"
#include "services/gpgs_manager.hpp"

class UILeaderboard;

UILeaderboard& BuildLeaderboardScreen();

// The server-backed kit for the game server of `settings`, falling back to the
// local file-backed one.
std::shared_ptr<GamesKit> MakeDesktopGamesKit(const NetworkSettings& settings);
