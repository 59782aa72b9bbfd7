// The one shared state of the running launcher, handed to every command handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.h"
#include "settings/settings.h"

namespace quarn::app {

// The running game, shared with its exit watcher. `generation` grows with every launch so a
// watcher can tell whether the slot still holds the process it was started for.
struct GameProcessSlot {
    std::mutex mutex;
    std::optional<platform::Process> process;
    std::uint64_t generation = 0;
    bool launch_pending = false;  // a launch has passed its running-game check and not yet stored
    bool stop_requested = false;  // stop_game ended the process held now
};

// The game's recent output, oldest first, at most 4000 lines.
struct GameLog {
    std::mutex mutex;
    std::deque<std::string> lines;
};

struct SettingsSlot {
    std::mutex mutex;
    settings::Settings value;
};

struct AppState {
    std::shared_ptr<GameProcessSlot> game_process = std::make_shared<GameProcessSlot>();
    std::shared_ptr<GameLog> game_log = std::make_shared<GameLog>();
    std::shared_ptr<std::atomic<bool>> building = std::make_shared<std::atomic<bool>>(false);
    SettingsSlot settings;
    std::atomic<bool> preparing{false};

    settings::Settings settings_copy() {
        std::lock_guard lock(settings.mutex);
        return settings.value;
    }
};

}  // namespace quarn::app
