#pragma once
// The process-wide services the match controllers and screens call.
#include "core/game_strings.hpp"
#include "core/game_types.hpp"
#include "ui_country.hpp"
#include "ui_dialog_manager.hpp"
#include "network/network_manager.hpp"
#include "services/gpgs_manager.hpp"
#include "services/persistent_data.hpp"
#include "services/scene_controller.hpp"
#include "services/sound_controller.hpp"
