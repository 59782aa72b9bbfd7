// The one shared state of the running launcher, handed to every command handler. Each piece is
// owned by the subsystem that defines its type; the launcher holds them together here.
#pragma once

#include <atomic>
#include <memory>

#include "build/builder_run.h"
#include "disc/prepare.h"
#include "launch/launch.h"
#include "output/output_stream.h"
#include "settings/settings.h"

namespace quarn::app {

struct AppState {
    std::shared_ptr<launch::GameProcessSlot> game_process = std::make_shared<launch::GameProcessSlot>();
    std::shared_ptr<output::LineLog> game_log = std::make_shared<output::LineLog>();
    std::shared_ptr<std::atomic<bool>> building = std::make_shared<std::atomic<bool>>(false);
    settings::SettingsSlot settings;
    std::atomic<bool> preparing{false};

    settings::Settings settings_copy() { return settings.copy(); }

    launch::GameShared game() { return {game_process, game_log, settings, *building}; }
    build::BuildShared build() { return {settings, *building, game_log, *game_process}; }
    disc::PrepareShared prepare() { return {settings, preparing, *building, *game_process}; }
};

}  // namespace quarn::app
