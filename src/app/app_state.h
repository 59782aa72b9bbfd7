// The one shared state of the running launcher, handed to every command handler. Each piece is
// owned by the subsystem that defines its type; the launcher holds them together here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backups/backups.h"
#include "build/run/builder_run.h"
#include "controls/gamepads.h"
#include "prompts/prompts.h"
#include "disc/prepare/prepare.h"
#include "launch/launch.h"
#include "output/output_stream.h"
#include "settings/settings.h"
#include "util/test_switches.h"

namespace quarn::app {

// The launcher's builder search and the builder-pack manifest address in it: the product's,
// changed where the tests' switches say.
build::BuilderSearch launcher_builder_search(const TestSwitches& test);
std::optional<std::string> launcher_pack_source(const TestSwitches& test);

// What every view needs to show the same live picture, a reload or a second view included: a
// revision that moves on every change a view shows, the latest progress of a preparation or a
// build (a view opened halfway starts from it), and the failure of the last one.
struct Activity {
    struct Failure {
        std::string step;  // "prepare" or "build"
        std::string text;
    };
    std::mutex mutex;
    std::uint64_t revision = 1;
    nlohmann::ordered_json prepare_progress;    // the last "prepare-progress" payload, null when none
    std::optional<std::string> build_progress;  // the last "@progress|" line of the running build
    std::optional<Failure> last_failure;
};

struct AppState {
    std::shared_ptr<launch::GameProcessSlot> game_process = std::make_shared<launch::GameProcessSlot>();
    std::shared_ptr<output::LineLog> game_log = std::make_shared<output::LineLog>();
    std::shared_ptr<std::atomic<bool>> building = std::make_shared<std::atomic<bool>>(false);
    settings::SettingsSlot settings;
    std::atomic<bool> preparing{false};
    std::atomic<bool> checking_files{false};  // verify_game or repair_game runs
    // The tests' switches, read at start-up (all off in the installed build).
    TestSwitches test;
    // The builder lookup's answer, kept between commands until what it depends on changes.
    build::BuilderLookup builder_lookup;
    controls::GamepadShared gamepads;  // the watcher's pad list and capture slot; empty until it starts
    std::shared_ptr<backups::BackupShared> backups = std::make_shared<backups::BackupShared>();
    Activity activity;

    settings::Settings settings_copy() { return settings.copy(); }
    // Where the builder is looked for and fetched from.
    build::BuilderSearch builder_search() const { return launcher_builder_search(test); }

    launch::GameShared game() {
        // The launch chooses the prompt family from the controllers connected as it starts.
        auto seen = [list = gamepads.pads] {
            std::vector<prompts::PadSeen> pads;
            for (const auto& pad : list->copy()) pads.push_back(prompts::PadSeen{pad.slot, pad.name});
            return pads;
        };
        launch::GameShared shared{game_process, game_log, settings, *building, seen, backups};
        shared.checking_files = &checking_files;
        return shared;
    }
    build::BuildShared build() { return {settings, *building, game_log, *game_process}; }
    disc::PrepareShared prepare() {
        disc::PrepareShared shared{settings, preparing, *building, *game_process};
        shared.checking_files = &checking_files;
        return shared;
    }
};

}  // namespace quarn::app
