// Game preparation: extracting a supported disc into the game folder, and deleting it again.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include "disc_image/disc_image.h"
#include "launch/launch.h"
#include "settings/settings.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::disc {

// The command: extracts the disc at `iso` into a staging folder, checks main.dol, composes the
// title art and switches the staging folder into place. Emits "prepare-progress". Blocks until
// done: call it on a worker thread.
// What a preparation reads and changes of the launcher's shared state.
struct PrepareShared {
    settings::SettingsSlot& settings;
    std::atomic<bool>& preparing;
    const std::atomic<bool>& building;
    launch::GameProcessSlot& game_process;  // the game's folder is not deleted under it
    // Told once the preparation has taken the flag, so every view can show it running.
    std::function<void()> started = {};
    std::atomic<bool>* checking_files = nullptr;  // set while the game files are checked or repaired
};

Status prepare_game(PrepareShared shared, EventSink& events, const std::filesystem::path& iso);

// The command: deletes the active release's game folder (and nothing else).
Status reset_game_files(PrepareShared shared);

// Replaces `game` by `staging` through renames: the old folder is moved aside first and only
// deleted once the new one is in place; if the new one cannot be put in place, the old one is
// moved back. A leftover of an interrupted switch is cleaned up first.
Status switch_into_place(const std::filesystem::path& staging, const std::filesystem::path& game);

// Finishes a switch that a kill interrupted: the old folder goes back in place when none is there,
// and an old folder whose deletion was cut short is deleted.
void recover_interrupted_switch(const std::filesystem::path& game);
// The same for the game folder of every supported release, and a killed preparation's staging
// folder is deleted. For start-up only, before any preparation can run.
void recover_interrupted_switches();

// Where a preparation builds the new game folder.
std::filesystem::path staging_path(const std::filesystem::path& game);

// Where the old game folder waits while the new one is moved in.
std::filesystem::path set_aside_path(const std::filesystem::path& game);

// The refusal of a disc whose hash check failed: the damaged file or system part and where.
std::string damage_text(disc_image::FileSystem& file_system, const disc_image::DiscDamage& damage);

// "512 bytes", "3.4 MiB", "1.20 GiB": figures in the free-space refusal.
std::string size_text(std::uint64_t bytes);

}  // namespace quarn::disc
