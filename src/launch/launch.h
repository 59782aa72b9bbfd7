// Starting the native game: its configuration files and environment, and the supervised process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backups/backups.h"
#include "disc/releases/releases.h"
#include "output/output_stream.h"
#include "platform/process.h"
#include "prompts/prompts.h"
#include "settings/settings.h"
#include "util/events.h"
#include "util/result.h"

namespace quarn::launch {

// How the last game ended when it crashed.
struct GameCrash {
    int code = 0;       // the exit code reported with "game-exit"
    std::string cause;  // what ended it, in words ("signal 11 (...)", "exception 0xC0000005 (...)")
    std::uint64_t ended_ms = 0;
};

// The running game, shared with its exit watcher. `generation` grows with every launch so a
// watcher can tell whether the slot still holds the process it was started for.
struct GameProcessSlot {
    std::mutex mutex;
    std::optional<platform::Process> process;
    std::uint64_t generation = 0;
    bool launch_pending = false;  // a launch has passed its running-game check and not yet stored
    bool stop_requested = false;  // stop_game ended the process held now
};

// What a launch reads and changes of the launcher's shared state.
struct GameShared {
    std::shared_ptr<GameProcessSlot> process;
    std::shared_ptr<output::LineLog> log;  // the game's recent output, at most 4000 lines
    settings::SettingsSlot& settings;
    const std::atomic<bool>& building;  // no launch while the runtime is being built
    // The controllers connected now, for the prompt family of player 1; none when not given.
    std::function<std::vector<prompts::PadSeen>()> pads = {};
    // The saves' backups: one is taken just before the game starts; none when not given.
    std::shared_ptr<backups::BackupShared> backups = {};
    // Set while the game files are checked or repaired: no launch reads them meanwhile.
    const std::atomic<bool>* checking_files = nullptr;
};

// What one launch hands to the configuration writer.
struct LaunchContext {
    settings::Settings settings;  // the launch's snapshot
    disc::SupportedRelease release;
    std::filesystem::path data_dir;
    std::filesystem::path game_dir;
    std::filesystem::path profile_dir;
    std::filesystem::path states_dir;
    std::optional<std::filesystem::path> load_state;        // the chosen save state file, if any
    std::optional<controls::PadFamily> prompt_family = {};  // written into the game font when no pack can be
    std::function<void(std::string_view)> note = {};        // sends a "[Launcher] ..." line; may be empty
};

// How to start the runtime: everything Process::spawn needs apart from the pipes.
struct ProcessDescription {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path working_folder;
    std::vector<platform::EnvChange> environment;  // applied in order over the launcher's own
};

// The exact text of "config.toml".
std::string config_toml_text(const settings::Settings& settings, const disc::SupportedRelease& release);

// The game language number for a two-letter code: the language's own number only when the
// game folder holds its "files/{name}.rcf", else 1 (English).
std::uint8_t game_language_number(std::string_view code, const std::filesystem::path& game_dir);

// The 16384-byte Wii system settings image.
std::vector<std::uint8_t> sysconf_image(bool widescreen, std::uint8_t language);

// Copies program cache files from the runtime's and the builds' caches into the shared cache
// folder; returns the cache folder, or nullopt when it cannot be created. Never fails.
std::optional<std::filesystem::path> prepare_program_cache(const std::filesystem::path& data_dir,
                                                           const std::filesystem::path& runtime);

// Writes config.toml, SYSCONF, the input map, the prompt pack (or, failing that, the family's
// pictures into the game font) and render-wait.txt, prepares the program cache
// and describes the process to start. The first failure ends it; earlier files stay.
Result<ProcessDescription> write_launch_configuration(const LaunchContext& context,
                                                      const std::filesystem::path& runtime);

// The arguments of the command `launch_game`.
struct LaunchRequest {
    std::optional<std::string> state_id;
    std::optional<std::string> episode;
    std::optional<bool> skip_menus;
};

// The command `launch_game`: prepares and starts the game, then supervises it with two output
// readers and an exit watcher. `events` must outlive the game (the application's sink does).
Status launch_game(GameShared shared, EventSink& events, const LaunchRequest& request);

// The command `stop_game`: asks the system to end the game; true when it was asked.
bool stop_game(GameProcessSlot& slot);

// The game-running test (the command `game_running` and `get_state`'s `running`).
bool is_game_running(GameProcessSlot& slot);

// True while the slot holds a game process, running or not yet collected.
bool holds_game(GameProcessSlot& slot);
// The same, or a launch is under way and will hold one.
bool holds_or_starts_game(GameProcessSlot& slot);

// The command `get_logs`: the game log, oldest first.
std::vector<std::string> get_logs(output::LineLog& log);

// Takes the backup of the saves a launch takes before the game starts; a failure is noted (the
// log line, and `last_failure` for the Save states page), never the launch's end. Returns the
// store's guard, held.
std::unique_lock<std::mutex> back_up_saves(backups::BackupShared& shared, EventSink& events);

// Sends one "[Launcher] ..." line to the page at once, outside the game log.
void emit_launcher_note(EventSink& events, std::string_view text);

// The last game's crash and its last output lines, kept in the data folder until the next launch so
// a report can be saved later, from another launcher process too; nullopt when it did not crash.
struct CrashRecord {
    GameCrash crash;
    std::vector<std::string> output;
};
std::optional<CrashRecord> last_crash();

// Everything a crash report says, gathered by its caller.
struct CrashReportFacts {
    std::string launcher_version;
    GameCrash crash;
    settings::Settings settings;
    std::optional<std::string> runtime_build;  // the runtime's build record (runtime-build.json), when readable
    std::string system;
    std::string processor;
    std::optional<std::string> game_files_check;  // the game files' check result, where the launcher has one
    std::vector<std::string> output;              // the game's last output lines, oldest first
    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> home;
};

// The report's text: no path of the player's outside the data folder, the home folder as "~".
std::string crash_report_text(const CrashReportFacts& facts);

// The exit code reported for a game that `stop_game` ended, whatever the system says.
inline constexpr int k_stopped_exit_code = 1;

}  // namespace quarn::launch
