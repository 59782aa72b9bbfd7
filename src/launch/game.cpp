// The game process: launch_game's sequence, the process slot, output readers and the exit watcher.
#include <chrono>
#include <csignal>
#include <thread>

#include "paths/paths.h"

#include "texts/texts.h"
#include "platform/files.h"
#include "build/identity/builder_identity.h"
#include "episodes/chapters.h"
#include "episodes/direct.h"
#include "launch/launch.h"
#include "output/output_stream.h"
#include "savestates/savestates.h"
#include "title_art/title_art.h"

namespace quarn::launch {
using output::is_save_state_line;
using output::log_lines_json;
using output::LogLine;
using output::OutputReaderOptions;
using output::start_output_reader;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr auto k_exit_poll = std::chrono::milliseconds(400);

// The code the page is told: the process's own exit code, or for a death by signal the code a
// shell would show (128 + signal), except that a game ended by stop_game reports 1 as it does
// where termination sets the exit code itself.
int reported_exit_code(const platform::ExitStatus& status, bool stop_requested) {
#ifdef SIGKILL  // where there are no signals, stopping sets the exit code itself
    if (status.signal == SIGKILL && stop_requested) return k_stopped_exit_code;
#else
    (void)stop_requested;
#endif
    return status.code;
}

// Collects an ended process from the slot and reports it. Called with the slot locked, so a
// launch that follows sees the slot already empty.
void collect(GameProcessSlot& slot, EventSink& events, int code) {
    slot.process.reset();
    slot.stop_requested = false;
    events.emit("game-exit", code);
}

constexpr std::size_t k_report_line_limit = 4096;
constexpr std::uint64_t k_crash_record_limit = 64ull << 20;  // 4000 lines of at most 4 KiB, with room

Json crash_record_json(const GameCrash& crash, const output::LineLog& log) {
    Json json;
    json["code"] = crash.code;
    json["cause"] = crash.cause;
    json["ended_ms"] = crash.ended_ms;
    json["output"] = Json::array();
    // A report is read by people: a line longer than a screen's worth is cut, keeping the record bounded.
    for (const auto& line : log.lines)
        json["output"].push_back(line.size() > k_report_line_limit ? line.substr(0, k_report_line_limit) + "…" : line);
    return json;
}

// Keeps a crashed game's record once all of its output is in: written before the exit is reported,
// so whoever hears of the exit finds the record.
void keep_crash_record(const platform::ExitStatus& status, int code, std::vector<output::OutputReader> readers,
                       output::LineLog& log) {
    auto cause = platform::crash_cause(status);
    if (!cause) return;
    for (auto& reader : readers) reader.wait();
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string text;
    {
        std::lock_guard lock(log.mutex);
        text = crash_record_json({code, *cause, static_cast<std::uint64_t>(now.count())}, log)
                   .dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    ignore_failure(write_file_replacing(paths::last_crash_path(), text));  // the exit is reported either way
}

void watch_exit(std::shared_ptr<GameProcessSlot> slot, EventSink& events, std::uint64_t generation,
                std::vector<output::OutputReader> readers, std::shared_ptr<output::LineLog> log) {
    for (;;) {
        std::this_thread::sleep_for(k_exit_poll);
        std::optional<platform::ExitStatus> ended_with;
        {
            std::lock_guard lock(slot->mutex);
            // A later launch collected and reported this game already; the slot is not ours.
            if (slot->generation != generation) return;
            if (!slot->process) {
                events.emit("game-exit", 0);
                return;
            }
            auto ended = slot->process->try_wait();
            if (!ended) {
                collect(*slot, events, -1);
                return;
            }
            if (!*ended) continue;
            if (!slot->stop_requested) ended_with = **ended;
            if (!ended_with) {
                collect(*slot, events, reported_exit_code(**ended, slot->stop_requested));
                return;
            }
        }
        keep_crash_record(*ended_with, reported_exit_code(*ended_with, false), std::move(readers), *log);
        std::lock_guard lock(slot->mutex);
        if (slot->generation != generation) return;
        collect(*slot, events, reported_exit_code(*ended_with, false));
        return;
    }
}

// Releases a launch's claim on the slot unless the launch got as far as storing its process.
class LaunchClaim {
public:
    explicit LaunchClaim(std::shared_ptr<GameProcessSlot> slot) : m_slot(std::move(slot)) {}
    LaunchClaim(const LaunchClaim&) = delete;
    LaunchClaim& operator=(const LaunchClaim&) = delete;
    ~LaunchClaim() {
        if (m_released) return;
        std::lock_guard lock(m_slot->mutex);
        m_slot->launch_pending = false;
    }
    void release() { m_released = true; }

private:
    std::shared_ptr<GameProcessSlot> m_slot;
    bool m_released = false;
};

// Claims the slot for this launch: the running-game check and the claim are one lock section, so
// of two overlapping launches exactly one goes on. A game that ended unwatched is reported here.
Status claim_the_slot(GameProcessSlot& slot, EventSink& events) {
    std::lock_guard lock(slot.mutex);
    if (slot.launch_pending) return fail(texts::tr("The game is already running."));
    if (slot.process) {
        auto ended = slot.process->try_wait();
        if (ended && !*ended) return fail(texts::tr("The game is already running."));
        // Its watcher will see the new generation and stay silent, so the exit is reported here.
        int code = !ended ? -1 : reported_exit_code(**ended, slot.stop_requested);
        ++slot.generation;
        collect(slot, events, code);
    }
    slot.launch_pending = true;
    return {};
}

Result<std::optional<fs::path>> state_to_load(const LaunchRequest& request) {
    if (!request.state_id) return std::optional<fs::path>{};
    TRY_ASSIGN(fs::path chosen, savestates::choose_state(paths::states_dir(), *request.state_id));
    return std::optional<fs::path>(std::move(chosen));
}

Status check_episode(const LaunchRequest& request) {
    if (request.episode && !episodes::is_known_episode(*request.episode) && !episodes::is_test_level(*request.episode))
        return fail(texts::tr("Unknown episode {episode}.", {{"episode", *request.episode}}));
    return {};
}

// Every launch first returns the menu archive to its prepared state, so edits never stack.
Status set_up_episode_start(const LaunchRequest& request, const settings::Settings& snapshot, bool loads_state) {
    return episodes::prepare_episode_start(episodes::menu_archive_path(paths::game_dir()), request.episode,
                                           request.skip_menus, loads_state, snapshot.start_direct);
}

// The family for the font fallback, and the font returned to its prepared state, so archive edits
// never stack either; an undo that fails is only noted.
std::optional<controls::PadFamily> choose_prompts(const GameShared& shared, const settings::Settings& snapshot,
                                                  EventSink& events) {
    std::optional<controls::PadFamily> family = prompts::choose_prompt_family(
        snapshot.button_prompts, snapshot.input_mode, shared.pads ? shared.pads() : std::vector<prompts::PadSeen>{});
    if (auto undone = prompts::undo_archive_prompts(paths::game_dir() / "files" / "default.rcf"); !undone)
        emit_launcher_note(events,
                           "[Launcher] " + texts::tr("button prompts unchanged: {error}", {{"error", undone.error()}}));
    return family;
}

Result<ProcessDescription> write_configuration(const settings::Settings& snapshot,
                                               const std::optional<fs::path>& load_state,
                                               std::optional<controls::PadFamily> prompt_family,
                                               const fs::path& runtime, EventSink& events) {
    LaunchContext context{snapshot,          paths::active_release(), paths::data_dir(),
                          paths::game_dir(), paths::profile_dir(),    paths::states_dir(),
                          load_state};
    context.prompt_family = prompt_family;
    context.note = [&events](std::string_view text) { emit_launcher_note(events, text); };
    return write_launch_configuration(context, runtime);
}

// The last game's output and crash record go before this one starts.
void forget_the_last_game(output::LineLog& log) {
    {
        std::lock_guard lock(log.mutex);
        log.lines.clear();
    }
    std::error_code no_record;
    fs::remove(paths::last_crash_path(), no_record);
}

Result<platform::Process> start_game_process(const ProcessDescription& description) {
    platform::ProcessOptions options;
    options.program = description.program;
    options.arguments = description.arguments;
    options.working_folder = description.working_folder;
    options.environment_changes = description.environment;
    options.pipe_output = true;
    options.new_session = true;            // the game outlives the launcher and its signals
    options.survive_closed_output = true;  // and its readers
    auto process = platform::Process::spawn(options);
    if (!process) return fail(texts::tr("Could not start the game: {error}", {{"error", process.error()}}));
    return std::move(*process);
}

// The game's output goes to the log and the page; the readers run until the game closes its
// output, and only a crash report waits for them.
std::vector<output::OutputReader> read_game_output(platform::Process& process,
                                                   const std::shared_ptr<output::LineLog>& log, EventSink& events) {
    auto start_reader = [&](platform::Pipe pipe, const char* stream) {
        OutputReaderOptions reader;
        reader.stream_name = stream;
        reader.log = log;
        reader.on_line = [&events](std::string_view line) {
            if (is_save_state_line(line)) events.emit("state-saved", nullptr);
        };
        reader.on_batch = [&events](std::vector<LogLine> batch) { events.emit("game-log", log_lines_json(batch)); };
        return start_output_reader(std::move(pipe), std::move(reader));
    };
    std::vector<output::OutputReader> readers;
    readers.push_back(start_reader(process.take_stdout(), "out"));
    readers.push_back(start_reader(process.take_stderr(), "err"));
    return readers;
}

// Stores the process in the slot, ending the launch's claim; the generation names this game to its
// exit watcher.
std::uint64_t hand_over(GameProcessSlot& slot, platform::Process process) {
    std::lock_guard lock(slot.mutex);
    slot.process = std::move(process);
    slot.stop_requested = false;
    slot.launch_pending = false;
    return ++slot.generation;
}

}  // namespace

std::unique_lock<std::mutex> back_up_saves(backups::BackupShared& shared, EventSink& events) {
    std::unique_lock held(shared.mutex);
    auto taken = backups::take_backup({paths::profile_dir(), paths::backups_dir()}, shared, "launch");
    std::lock_guard failure(shared.failure_mutex);
    if (taken) {
        shared.last_failure.clear();
    } else {
        // The launch goes on: a missed backup must not keep the player from playing.
        shared.last_failure = taken.error();
        emit_launcher_note(events, "[Launcher] " + texts::tr("Could not back up your saves before this launch: {error}",
                                                             {{"error", taken.error()}}));
    }
    return held;
}

void emit_launcher_note(EventSink& events, std::string_view text) {
    events.emit("game-log", log_lines_json({LogLine{std::string(text), "out"}}));
}

Status launch_game(GameShared shared, EventSink& events, const LaunchRequest& request) {
    if (shared.building.load()) return fail(texts::tr("Wait for the runtime build to finish before launching."));
    auto slot = shared.process;
    TRY(claim_the_slot(*slot, events));
    LaunchClaim claim(slot);
    // Looked at once the slot is claimed: a check starting now sees the claim and refuses instead.
    if (shared.checking_files && shared.checking_files->load())
        return fail(texts::tr("Wait for the check of the game files to finish before launching."));
    if (!paths::game_ready()) return fail(texts::tr("Prepare the game from your ISO first."));
    TRY_ASSIGN(std::optional<fs::path> load_state, state_to_load(request));
    const settings::Settings snapshot = shared.settings.copy();
    TRY(title_art::refresh_title_art(paths::game_dir(), snapshot.iso_path, title_art::supported_release_facts()));
    TRY(check_episode(request));
    TRY(set_up_episode_start(request, snapshot, load_state.has_value()));
    const std::optional<controls::PadFamily> prompt_family = choose_prompts(shared, snapshot, events);
    TRY_ASSIGN(fs::path runtime, build::resolve_runtime(snapshot));
    TRY_ASSIGN(ProcessDescription description,
               write_configuration(snapshot, load_state, prompt_family, runtime, events));
    forget_the_last_game(*shared.log);
    // The saves as they are before the game can change them; no restore starts until the game has.
    std::unique_lock<std::mutex> held;
    if (shared.backups) held = back_up_saves(*shared.backups, events);
    TRY_ASSIGN(platform::Process process, start_game_process(description));
    std::vector<output::OutputReader> readers = read_game_output(process, shared.log, events);
    const std::uint64_t generation = hand_over(*slot, std::move(process));
    claim.release();
    if (held) held.unlock();
    std::thread(watch_exit, slot, std::ref(events), generation, std::move(readers), shared.log).detach();
    return {};
}

bool stop_game(GameProcessSlot& slot) {
    std::lock_guard lock(slot.mutex);
    if (!slot.process) return false;
    slot.stop_requested = true;
    if (slot.process->kill()) return true;
    // Refused: the game may still be asked about; if even that fails, it is beyond our reach.
    if (slot.process->try_wait()) return true;
    slot.stop_requested = false;
    return false;
}

std::optional<CrashRecord> last_crash() {
    auto text = read_text_file(paths::last_crash_path(), k_crash_record_limit);
    if (!text) return std::nullopt;
    Json json = Json::parse(*text, nullptr, false);
    try {
        CrashRecord record{
            {json.at("code").get<int>(), json.at("cause").get<std::string>(), json.at("ended_ms").get<std::uint64_t>()},
            json.at("output").get<std::vector<std::string>>()};
        return record;
    } catch (const Json::exception&) {
        return std::nullopt;  // a damaged record: there is no crash to report
    }
}

bool holds_game(GameProcessSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.process.has_value();
}

bool holds_or_starts_game(GameProcessSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.process.has_value() || slot.launch_pending;
}

bool is_game_running(GameProcessSlot& slot) {
    std::lock_guard lock(slot.mutex);
    if (!slot.process) return false;
    auto ended = slot.process->try_wait();
    return ended && !*ended;
}

std::vector<std::string> get_logs(output::LineLog& log) {
    std::lock_guard lock(log.mutex);
    return {log.lines.begin(), log.lines.end()};
}

}  // namespace quarn::launch
