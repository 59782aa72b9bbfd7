// Start-up: parse the command line, build AppState, start the bridge, then the window or server.
#include "app/lib.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "app/bridge.h"
#include "app/commands_core.h"
#include "app/commands_saves.h"
#include "app/dispatcher.h"
#include "app/state_feed.h"
#include "paths/paths.h"
#include "build/run/builder_run.h"
#include "controls/gamepads.h"
#include "controls/pad_presses.h"
#include "disc/prepare/prepare.h"
#include "disc/releases/releases.h"
#include "platform/console.h"
#include "platform/instance_lock.h"
#include "platform/system.h"
#include "platform/window.h"
#include "platform/files.h"
#include "texts/texts.h"
#include "util/text.h"
#include "settings/render_wait.h"
#include "title_art/title_art.h"
#include "util/test_switches.h"

namespace quarn {
// The window's icon in several sizes, carried in the executable.
std::span<const EmbeddedFile> window_icons();
}  // namespace quarn

namespace quarn::app {
namespace fs = std::filesystem;
using texts::tr;

namespace {

std::string usage() {
    // Translators: the command-line help; keep the option names, the command words and the layout
    // of the columns (the second column starts at the 24th character).
    return tr(
        "Usage: quarn-launcher [OPTION]\n"
        "       quarn-launcher call COMMAND [JSON-ARGS]\n"
        "\n"
        "Velmora Launcher: prepares your own Velmora disc and starts the native game.\n"
        "\n"
        "  (no option)          open the launcher window\n"
        "  --fullscreen         open the launcher window covering the whole screen (handhelds, TVs)\n"
        "  --serve [--port N]   serve the launcher page on 127.0.0.1 (any free port, or N) and print\n"
        "                       its address; stop with Ctrl+C\n"
        "  call COMMAND [ARGS]  run one command without a window; ARGS is a JSON object.\n"
        "                       The result goes to standard output, events to standard error as JSON\n"
        "                       lines; exit status 0 on success, 1 on failure. launch_game stays\n"
        "                       until the game ends, streaming its output and exit as events\n"
        "  --version            print the version\n"
        "  --help               show this help\n");
}

std::string serve_instead() {
    return tr("Run `quarn-launcher --serve` and open the printed address in a browser instead.");
}

std::string running_failed(const std::string& error) {
    return tr("error while running the launcher: {error}", {{"error", error}});
}

// Prints events as JSON lines for scripts driving the headless path.
class PrintedEvents final : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        // A one-shot command has no other views to keep in step.
        if (event == "state-changed") return;
        nlohmann::ordered_json record;
        record["event"] = event;
        record["payload"] = payload;
        std::lock_guard lock(m_mutex);
        std::cerr << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n' << std::flush;
        if (event == "game-exit") m_game_exited = true;
        m_changed.notify_all();
    }

    void wait_for_game_exit() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_game_exited; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_game_exited = false;
};

// The toolkit of a served page, started on the main thread when the first dialog is asked for: a
// page that never asks for one never loads the window libraries.
class ToolkitOnDemand {
public:
    // On the main thread: waits for the first request (or `stop`), starts the toolkit and runs its
    // event loop until `stop`.
    void run_main_loop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_state != State::idle; });
        if (m_state == State::stopping) return;
        lock.unlock();
        Status started = platform::init_window_system(paths::k_app_identifier);
        lock.lock();
        m_started = started;
        if (m_state != State::stopping) m_state = started ? State::running : State::failed;
        m_changed.notify_all();
        if (!started || m_state == State::stopping) {
            m_changed.wait(lock, [&] { return m_state == State::stopping; });
            return;
        }
        lock.unlock();
        platform::run_event_loop();
    }

    // From any thread: returns once the toolkit runs, or why it cannot.
    Status ensure() {
        std::unique_lock lock(m_mutex);
        if (m_state == State::idle) {
            m_state = State::wanted;
            m_changed.notify_all();
        }
        m_changed.wait(lock, [&] { return m_state != State::wanted; });
        if (m_state == State::stopping) return fail("The launcher is stopping.");
        return m_started;
    }

    void stop() {
        std::lock_guard lock(m_mutex);
        bool running = m_state == State::running;
        m_state = State::stopping;
        m_changed.notify_all();
        if (running) platform::quit_event_loop();
    }

private:
    enum class State { idle, wanted, running, failed, stopping };
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::idle;
    Status m_started;
};

// Where the page is shown, and whether a dialog can be: the window always has its toolkit; a served
// page has one, started on demand, when the launcher found a display.
struct Shell {
    bool window = false;
    bool dialogs = false;
    ToolkitOnDemand* toolkit = nullptr;  // the served page's, when it has one
};

// The window's native dialog, or a clear refusal where there is no display.
class DesktopHost final : public Host {
public:
    explicit DesktopHost(Shell shell) : m_shell(shell) {}
    Result<std::optional<fs::path>> pick_file(const FileFilter& filter) override {
        if (m_shell.toolkit) TRY(m_shell.toolkit->ensure());
        platform::DialogFilter native{filter.name, {}};
        for (const auto& ext : filter.extensions) native.patterns.push_back("*." + ext);
        return platform::open_file_dialog(native);
    }
    Result<std::optional<fs::path>> pick_folder() override {
        if (m_shell.toolkit) TRY(m_shell.toolkit->ensure());
        return platform::open_folder_dialog();
    }
    bool shows_dialogs() const override { return m_shell.dialogs; }
    bool in_window() const override { return m_shell.window; }

private:
    Shell m_shell;
};

#ifdef QUARN_TESTING
// Scripted dialog answers for tests: each call, of the file dialog or the folder picker, takes the
// first line of the tests' dialog script (a path, or "cancel").
class ScriptedHost final : public Host {
public:
    ScriptedHost(fs::path script, Shell shell) : m_script(std::move(script)), m_shell(shell) {}
    Result<std::optional<fs::path>> pick_file(const FileFilter&) override { return next_answer(); }
    Result<std::optional<fs::path>> pick_folder() override { return next_answer(); }
    bool shows_dialogs() const override { return true; }
    bool in_window() const override { return m_shell.window; }

private:
    Result<std::optional<fs::path>> next_answer() {
        std::lock_guard lock(m_mutex);
        TRY_ASSIGN(std::string text, read_text_file(m_script, k_mib));
        auto newline = text.find('\n');
        std::string line = text.substr(0, newline);
        std::string rest = newline == std::string::npos ? std::string() : text.substr(newline + 1);
        TRY(write_file(m_script, rest));
        if (line.empty()) return fail("The test dialog script has no answer left.");
        if (line == "cancel") return std::optional<fs::path>{};
        return std::optional<fs::path>(path_from_text(line));
    }

    std::mutex m_mutex;
    fs::path m_script;
    Shell m_shell;
};
#endif

std::unique_ptr<Host> make_host(Shell shell, [[maybe_unused]] const TestSwitches& test) {
#ifdef QUARN_TESTING
    if (const auto& script = test.dialog_script; !script.empty()) return std::make_unique<ScriptedHost>(script, shell);
#endif
    return std::make_unique<DesktopHost>(shell);
}

// One launcher per data folder: its lock, and the channel where a window launcher takes requests
// to come to the front.
constexpr const char* k_lock_name = "launcher.lock";
constexpr const char* k_channel_name = "launcher.socket";

std::string holder_text(const std::optional<platform::LockHolder>& holder) {
    std::string folder = paths::data_dir().string();
    std::string process =
        // Translators: put after a folder's name: " (process 1234)".
        holder && holder->process_id > 0 ? tr(" (process {id})", {{"id", holder->process_id}}) : "";
    std::string role = holder ? holder->role : "";
    if (role == "window")
        return tr(
            "Velmora Launcher is already open for the data folder {folder}{process}. Use its window, or close it "
            "first.",
            {{"folder", folder}, {"process", process}});
    if (role == "serve")
        return tr(
            "Velmora Launcher is already serving its page for the data folder {folder}{process}. Stop it first "
            "(Ctrl+C where it runs).",
            {{"folder", folder}, {"process", process}});
    if (role == "call")
        return tr(
            "Another Velmora Launcher command is running on the data folder {folder}{process}. Wait for it to finish.",
            {{"folder", folder}, {"process", process}});
    return tr("Another Velmora Launcher is using the data folder {folder}{process}. Close it first.",
              {{"folder", folder}, {"process", process}});
}

// Takes the data folder for this process, or says who has it. Two launchers on one folder would
// both write its staging folders, settings and profile, and neither would see the other's guards.
Result<platform::InstanceLock> claim_data_folder(const std::string& role) {
    auto lock_file = paths::data_dir() / k_lock_name;
    TRY_ASSIGN(auto lock, platform::InstanceLock::try_take(lock_file, role));
    if (lock) return std::move(*lock);
    auto holder = platform::InstanceLock::holder(lock_file);
    return fail(holder_text(holder ? *holder : std::nullopt));
}

// The desktop's token for this start, which lets the window we hand over to take the focus.
std::string startup_token() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return {};
}

// A second window start: the first launcher comes to the front instead. A launcher that has the
// lock but no channel yet is still starting, so it gets some time; one serving or running a
// command has no window to show.
enum class HandOver { presented, refused, ours };

Result<HandOver> hand_over_or_claim(std::optional<platform::InstanceLock>& lock) {
    auto lock_file = paths::data_dir() / k_lock_name;
    auto channel = paths::data_dir() / k_channel_name;
    std::string last_error;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
        TRY_ASSIGN(lock, platform::InstanceLock::try_take(lock_file, "window"));
        if (lock) return HandOver::ours;
        TRY_ASSIGN(auto holder, platform::InstanceLock::holder(lock_file));
        if (holder && !holder->role.empty() && holder->role != "window") {
            platform::report_window_failure(holder_text(holder));
            return HandOver::refused;
        }
        if (holder && holder->role == "window") {
            auto asked = platform::ask_to_present(channel, startup_token(), std::chrono::milliseconds(5000));
            if (asked) return HandOver::presented;
            last_error = asked.error();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    platform::report_window_failure(
        last_error.empty()
            ? tr("Velmora Launcher is already open for the data folder {folder}, but its window did not answer.",
                 {{"folder", paths::data_dir().string()}})
            : tr("Velmora Launcher is already open for the data folder {folder}, but its window did not answer: "
                 "{error}.",
                 {{"folder", paths::data_dir().string()}, {"error", last_error}}));
    return HandOver::refused;
}

// Puts right what a launcher killed in the middle of a write left behind, before any command runs;
// the data folder's lock keeps every other launcher out meanwhile, so nothing found is in use.
void tidy_after_killed_runs() {
    disc::recover_interrupted_switches();
    const fs::path profile = paths::profile_dir();
    std::vector<fs::path> folders{paths::data_dir(), paths::game_root(), profile, profile / "input-maps"};
    for (const auto& release : disc::supported_releases()) {
        fs::path game = paths::game_root() / release.disc_id;
        folders.insert(folders.end(),
                       {game, title_art::archive_path(game).parent_path(), title_art::logo_path(game).parent_path()});
    }
    for (const auto& folder : folders) remove_leftover_temporaries(folder);
    remove_leftover_temporaries(profile, settings::is_render_wait_temporary);
}

std::unique_ptr<AppState> make_state(bool watch_gamepads = true) {
    const TestSwitches& test = test_switches();
    // The watcher comes first so the controllers are known by the time the page asks.
    controls::GamepadShared gamepads;
    if (watch_gamepads) gamepads = controls::start_gamepad_watcher(test.virtual_gamepads);
    tidy_after_killed_runs();
    auto state = std::make_unique<AppState>();
    state->gamepads = std::move(gamepads);
    state->test = test;
    bool first_run = !paths::existing_settings_path();
    state->settings.value = settings::load_settings(paths::settings_path());
    follow_launcher_language(state->settings.value);
    // A player new to the launcher finds the game set to the language the launcher speaks to them.
    if (first_run && is_one_of(texts::k_languages, texts::current_language()))
        state->settings.value.language = std::string(texts::current_language());
    // Before anything reads the saves: a restore a crash interrupted is finished first.
    recover_saves(*state);
    return state;
}

// Makes the builder lookup's first answer so the first state view answers quickly; nothing waits
// for it. The state lives until the process ends.
void start_builder_lookup(AppState& state) {
    std::thread([&state] {
        ignore_failure(state.builder_lookup.find(paths::data_dir(), [&state] { return state.builder_search(); }));
    }).detach();
}

int run_call(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << tr("call needs a command name") << '\n' << usage();
        return 2;
    }
    std::string command = argv[2];
    auto args = parse_args(command, argc >= 4 ? argv[3] : "");
    if (!args) {
        std::cerr << args.error() << '\n';
        return 1;
    }
    auto lock = claim_data_folder("call");
    if (!lock) {
        std::cerr << lock.error() << '\n';
        return 1;
    }
    // A one-shot command only pays for the controller library when it asks about controllers.
    auto table = launcher_commands();
    const Command* entry = find_command(table, command);
    const Needs needs = entry ? entry->needs : Needs::Nothing;
    auto state = make_state(needs != Needs::Nothing && needs != Needs::GameExit);
    if (needs == Needs::FirstScan) state->gamepads.pads->wait_for_scans(1, std::chrono::seconds(1));
    PrintedEvents printed;
    StateFeed events(*state, printed);
    auto host = make_host(Shell{false, false}, state->test);  // no toolkit here: a picker could only refuse
    auto* dispatcher = new Dispatcher(*state, events, *host, std::move(table));  // lives until exit
    if (!dispatcher->knows(command)) {
        std::cerr << tr("Unknown command: {command}", {{"command", command}}) << '\n';
        return 1;
    }
    auto answer = dispatcher->call(command, std::move(*args));
    if (!answer) {
        std::cerr << answer.error() << '\n' << std::flush;
        std::fflush(nullptr);
        std::_Exit(1);
    }
    if (auto* stream = std::get_if<ByteStream>(&*answer)) {
        platform::use_binary_standard_output();
        auto produced = stream->produce([](std::span<const std::uint8_t> piece) -> Status {
            if (std::fwrite(piece.data(), 1, piece.size(), stdout) != piece.size())
                return fail("Could not write the answer to standard output.");
            return {};
        });
        if (!produced) {
            std::fflush(stdout);
            std::cerr << produced.error() << '\n' << std::flush;
            std::_Exit(1);
        }
    } else if (auto* bytes = std::get_if<Bytes>(&*answer)) {
        platform::use_binary_standard_output();
        std::fwrite(bytes->data(), 1, bytes->size(), stdout);
    } else {
        std::cout << std::get<Json>(*answer).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    std::cout << std::flush;
    std::fflush(nullptr);
    // A started game is supervised by this process: stay until it ends so its output and exit
    // reach the caller as events, then give the output batchers their last window to flush.
    if (needs == Needs::GameExit) {
        printed.wait_for_game_exit();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::fflush(nullptr);
    }
    // Workers of other commands may still be parked; nothing of theirs needs tearing down.
    std::_Exit(0);
}

struct Served {
    std::unique_ptr<AppState> state;
    std::unique_ptr<BridgeEvents> events;
    std::unique_ptr<StateFeed> feed;
    std::unique_ptr<Host> host;
    std::unique_ptr<Dispatcher> dispatcher;
    std::unique_ptr<Bridge> bridge;
};

Result<Served> start_backend(std::uint16_t port, Shell shell) {
    Served s;
    s.state = make_state();
    start_builder_lookup(*s.state);
    s.events = std::make_unique<BridgeEvents>();
    s.feed = std::make_unique<StateFeed>(*s.state, *s.events);
    // The page's controller navigation hears presses as events from here on.
    if (s.state->gamepads.presses) s.state->gamepads.presses->attach(*s.events);
    s.host = make_host(shell, s.state->test);
    s.dispatcher = std::make_unique<Dispatcher>(*s.state, *s.feed, *s.host, launcher_commands());
    TRY_ASSIGN(s.bridge, Bridge::start(*s.dispatcher, *s.events, page_assets(), port));
    return s;
}

Result<std::uint16_t> parse_port(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[i + 1], &end, 10);
            if (!end || *end || value < 0 || value > 65535) return fail(tr("--port needs a number from 0 to 65535."));
            return static_cast<std::uint16_t>(value);
        }
        return fail(tr("Unknown option for --serve: {option}", {{"option", arg}}));
    }
    return 0;
}

int run_serve(int argc, char** argv) {
    auto port = parse_port(argc, argv);
    if (!port) {
        std::cerr << port.error() << '\n';
        return 2;
    }
    auto lock = claim_data_folder("serve");
    if (!lock) {
        std::cerr << lock.error() << '\n';
        return 1;
    }
    if (auto caught = platform::catch_termination_requests(); !caught) {
        std::cerr << caught.error() << '\n';
        return 1;
    }
    // With a display, dialogs can still be shown from the served page; the toolkit starts with the first.
    bool display = platform::display_available();
    ToolkitOnDemand toolkit;
    auto backend = start_backend(*port, Shell{false, display, display ? &toolkit : nullptr});
    if (!backend) {
        std::cerr << backend.error() << '\n';
        return 1;
    }
    std::cout << tr("Velmora Launcher is serving its page at {address}", {{"address", backend->bridge->page_url()}})
              << '\n'
              << tr("Open it in a browser on this machine; press Ctrl+C to stop.") << std::endl;
    std::thread waiter([&toolkit] {
        platform::wait_for_termination();
        toolkit.stop();
    });
    toolkit.run_main_loop();
    waiter.join();
    backend->bridge->stop();
    std::cout << tr("Stopped.") << std::endl;
    std::fflush(nullptr);
    std::_Exit(0);
}

int run_window(bool fullscreen) {
    if (!platform::display_available()) {
        platform::report_window_failure(tr("No display is available to open the launcher window.") + "\n" +
                                        serve_instead());
        return 1;
    }
    std::optional<platform::InstanceLock> lock;
    auto handed = hand_over_or_claim(lock);
    if (!handed) {
        platform::report_window_failure(running_failed(handed.error()));
        return 1;
    }
    if (*handed == HandOver::presented) return 0;
    if (*handed == HandOver::refused) return 1;
    if (auto ready = platform::init_window_system(paths::k_app_identifier); !ready) {
        platform::report_window_failure(ready.error() + "\n" + serve_instead());
        return 1;
    }
    // A later start asks through this channel to bring our window forward instead of opening another.
    auto channel = platform::PresentChannel::open(
        paths::data_dir() / k_channel_name, [](const std::string& token) { platform::present_window("main", token); });
    if (!channel)
        std::cerr << tr("A second start cannot bring this window forward: {error}", {{"error", channel.error()}})
                  << '\n';
    auto backend = start_backend(0, Shell{true, true});
    if (!backend) {
        platform::report_window_failure(running_failed(backend.error()));
        return 1;
    }
    if (platform::catch_termination_requests()) {
        std::thread([] {
            platform::wait_for_termination();
            platform::quit_event_loop();
        }).detach();
    }
#ifdef QUARN_TESTING
    // Window tests drive the bridge beside the page; they alone learn its address.
    if (const auto& file = backend->state->test.url_file; !file.empty())
        ignore_failure(write_file(file, backend->bridge->page_url()));
#endif
    platform::WindowConfig config{"main",
                                  tr("Velmora Launcher"),
                                  1040,
                                  700,
                                  900,
                                  600,
                                  backend->bridge->page_url(),
                                  {},
                                  paths::data_dir() / "window-profile"};
    config.fullscreen = fullscreen;
    for (const auto& icon : window_icons()) config.icons.push_back(icon.bytes);
    if (auto shown = platform::run_window(config); !shown) {
        platform::report_window_failure(running_failed(shown.error()));
        return 1;
    }
    backend->bridge->stop();
    std::fflush(nullptr);
    // A running game keeps running; our own worker threads need no orderly teardown.
    std::_Exit(0);
}

}  // namespace

int run(int argc, char** argv) {
    // The command line's own texts speak the launcher's language too, before any folder is made.
    if (auto file = paths::existing_settings_path())
        follow_launcher_language(settings::load_settings(*file));
    else
        follow_launcher_language(settings::default_settings());
    // The tests' switches are read now, before any thread starts.
    static_cast<void>(test_switches());
    std::string mode = argc > 1 ? argv[1] : "";
    // Every mode but the window prints for whoever started it. The window takes no console: one
    // shared with a prompt would end the launcher on a Ctrl+C meant for the prompt.
    bool window = mode.empty() || (mode == "--fullscreen" && argc == 2);
    if (!window) platform::attach_parent_console();
    if (mode == "--version") {
        std::cout << k_version << '\n';
        return 0;
    }
    if (mode == "--help" || mode == "-h") {
        std::cout << usage();
        return 0;
    }
    if (mode == "call") return run_call(argc, argv);
    if (mode == "--serve") return run_serve(argc, argv);
    if (mode == "--fullscreen") {
        if (argc > 2) {
            std::cerr << tr("Unknown option for --fullscreen: {option}", {{"option", argv[2]}}) << "\n\n" << usage();
            return 2;
        }
        return run_window(true);
    }
    if (!mode.empty()) {
        std::cerr << tr("Unknown option: {option}", {{"option", mode}}) << "\n\n" << usage();
        return 2;
    }
    return run_window(false);
}

}  // namespace quarn::app
