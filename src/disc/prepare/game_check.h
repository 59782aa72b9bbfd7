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

// Re-extracts the damaged and missing files of the active release's game folder from the disc of
// the settings, each written beside its place, checked against the record and renamed over it;
// the title art is composed again into a repaired archive. Emits "repair-progress" (phase
// "extract", then "finish") and answers with a check of the folder afterwards. A repair cut short
// leaves each file old or new, and the next repair finishes it.
Result<game_files::GameCheck> repair_game(PrepareShared shared, EventSink& events);

}  // namespace quarn::disc
