// The commands that keep the player's saves: backups, restore, undoing a deletion, export and import.
#pragma once

#include <vector>

#include "app/app_state.h"
#include "app/dispatcher.h"

namespace quarn::app {

void add_save_commands(std::vector<Command>& table);

// Finishes a restore that a crash interrupted; runs at start-up once the data folder is ours.
void recover_saves(AppState& state);

}  // namespace quarn::app
