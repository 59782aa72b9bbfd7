// The commands that check the prepared game's files against their record and mend them from the
// player's disc.
#pragma once

#include "disc/prepare/prepare.h"
#include "game_files/check_result.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::disc {

// Checks the active release's game folder, the launcher's own archive edits undone first. Emits
// "verify-progress" (done, total, file, phase "check", then "finish"). Blocks: call it on a worker.
Result<game_files::GameCheck> verify_game(PrepareShared shared, EventSink& events);

}  // namespace quarn::disc
