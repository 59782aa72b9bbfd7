// launch_game and the supervision of a real stand-in runtime: output, save states, exits, stops, overlaps.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "app/app_state.h"
#include "paths/paths.h"
#include "launch/launch.h"
#include "output/output_stream.h"
#include "savestates/savestates.h"
#include "title_art/title_art.h"
#include "platform/files.h"
#include "prompt_fixtures.h"
#include "support/process_by_id.h"
#include "support/recording_events.h"
#include "support/release_table.h"
#include "support/temp_folder.h"
#include "support/prepared_game.h"
#include "support/environment.h"

namespace quarn::launch {
using output::LogLine;
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 64 characters is the length of a SHA-256 digest in hex. The release table row and the prepared
// game below both use this value, so the launch can match one to the other. It is defined first
// because the initializer below reads it while the file's globals are being set up in order.
const std::string k_digest(64, 'a');

fs::path make_temp_dir() { return testsupport::make_temp_folder("quarn-game"); }

// The release table must be chosen before anything reads it, and it is read once per process.
const bool k_table_installed = [] {
    testsupport::use_release_table(make_temp_dir() / "releases.json", {{.dol_sha256 = k_digest,
                                                                        .ext_interrupt_dispatch = 2151388532,
                                                                        .sched_lock_offset = 10576,
                                                                        .frontend_package_size = 1}});
    return true;
}();

// The events a launch sent, with what these tests read of them.
class Recorder : public testsupport::RecordingEvents {
public:
    // The exit codes in the order they were reported, so a test can compare the whole list and
    // notice a missing or doubled report.
    std::vector<int> exits() {
        std::vector<int> out;
        for (const auto& [name, payload] : events())
            if (name == "game-exit") out.push_back(payload.get<int>());
        return out;
    }
    // Flattens the log events: one game-log payload is an array that may carry several lines, so
    // the number of events says nothing about the number of lines.
    std::vector<LogLine> game_lines() {
        std::vector<LogLine> out;
        for (const auto& [name, payload] : events())
            if (name == "game-log")
                for (const auto& l : payload)
                    out.push_back({l.at("line").get<std::string>(), l.at("stream").get<std::string>()});
        return out;
    }
};

// Builds the condition for wait_until. It counts exits since the recorder was last cleared, so a
// second launch in the same test waits for 2, not 1. It accepts more than n, and tests that care
// about extra reports compare exits() afterwards.
auto exits_reach(std::size_t n) {
    return [n](const auto& events) {
        std::size_t count = 0;
        for (const auto& e : events) count += e.first == "game-exit";
        return count >= n;
    };
}

class GameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k_table_installed);
        // The variable is set before paths is first asked below, so the folders can be resolved
        // against the new data home.
        m_data_home = make_temp_dir();
        testsupport::set_env("XDG_DATA_HOME", m_data_home.string());
        testsupport::put_prepared_game(paths::game_dir(), "dol", k_digest + "\n");
        // Title art already composed at the current version, so the launch leaves it alone.
        fs::create_directories(title_art::logo_path(paths::game_dir()).parent_path());
        ASSERT_TRUE(write_file(title_art::logo_path(paths::game_dir()), "png"));
        ASSERT_TRUE(
            write_file(title_art::version_path(paths::game_dir()), std::string(title_art::k_title_art_version)));
        state.settings.value.runtime_override = STAND_IN_RUNTIME;
    }
    // Ends a game that still hangs because an assertion left the test early. With no game running,
    // stop_game just returns false, so the result is ignored.
    void TearDown() override {
        stop_game(*state.game_process);
        testsupport::unset_env("QUARN_STANDIN");
    }
    // The script travels in an environment variable because launch_game builds the runtime's
    // arguments itself. It has to be set before the launch, as the child takes its environment
    // when it starts.
    Status launch(const std::string& script, const LaunchRequest& request = {}) {
        testsupport::set_env("QUARN_STANDIN", script);
        return launch_game(state.game(), events, request);
    }

    fs::path m_data_home;
    // Never freed: the game's detached readers and watcher may report into it after the test.
    Recorder& events = *new Recorder;
    app::AppState state;
};

TEST_F(GameTest, OutputSaveStatesAndExitReachThePage) {
    // Two lines are near misses: one says save instead of saved, the other has an extra space
    // before the tag and names no state. Only the state s1 command may raise state-saved, hence
    // the count of 1 below.
    ASSERT_TRUE(launch("args\nout hello\nerr warning\nout [SaveState] save\nout  [SaveState] saved\nstate s1\nexit 3"));
    ASSERT_TRUE(events.wait_until(exits_reach(1)));
    EXPECT_EQ(events.exits(), (std::vector<int>{3}));
    EXPECT_EQ(events.count("state-saved"), 1u);
    // Nothing more is waited for after the exit, so these checks also require that all output is
    // delivered before the exit is told.
    auto lines = events.game_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{"hello", "out"}), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{"warning", "err"}), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{"[SaveState] saved s1", "out"}), lines.end());
    // The game folder must be among the runtime's arguments, while the working directory is the
    // profile folder.
    EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{"arg " + paths::game_dir().string(), "out"}), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), LogLine{"cwd " + paths::profile_dir().string(), "out"}),
              lines.end());
    // The log holds bare text without the stream name, so the error line is looked up as a plain
    // string.
    auto logs = get_logs(*state.game_log);
    EXPECT_NE(std::find(logs.begin(), logs.end(), "warning"), logs.end());
    EXPECT_FALSE(is_game_running(*state.game_process));

    // The listing compares against the current ready marker, and a state saved by this same
    // prepared game has to come out as compatible.
    auto states = savestates::list_states(paths::states_dir(), paths::ready_marker_text());
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].id, "s1");
    EXPECT_TRUE(states[0].compatible);
}

TEST_F(GameTest, LaunchFromAStatePassesItAndANewLaunchClearsTheLog) {
    ASSERT_TRUE(launch("out first run\nexit 0"));
    ASSERT_TRUE(events.wait_until(exits_reach(1)));
    fs::create_directories(paths::states_dir());
    // The file name is the state's id plus the extension. The request carries only the id, and the
    // launch turns it into the full path.
    ASSERT_TRUE(write_file(paths::states_dir() / "slot_1.tsstate", "s"));
    LaunchRequest request;
    request.state_id = "slot_1";
    ASSERT_TRUE(launch("env TESS_LOAD_STATE\nexit 0", request));
    ASSERT_TRUE(events.wait_until(exits_reach(2)));
    // Comparing the whole log proves two things at once: the variable held the state's full path,
    // and "first run" from the earlier launch is gone.
    EXPECT_EQ(get_logs(*state.game_log),
              (std::vector<std::string>{"TESS_LOAD_STATE=" + (paths::states_dir() / "slot_1.tsstate").string()}));
}

TEST_F(GameTest, StopGameReportsExitCodeOne) {
    // With nothing started yet there is nothing to stop, and the call says so by returning false.
    EXPECT_FALSE(stop_game(*state.game_process));
    ASSERT_TRUE(launch("out up\nhang"));
    // The first event is the "up" line, so from here the game is known to be running its script
    // and not still starting.
    ASSERT_TRUE(events.wait_until([](const auto& e) { return !e.empty(); }));
    EXPECT_TRUE(is_game_running(*state.game_process));
    EXPECT_TRUE(stop_game(*state.game_process));
    ASSERT_TRUE(events.wait_until(exits_reach(1)));
    // A stop is reported as 1 whatever way the process was ended. The same kill coming from
    // elsewhere gives 128 plus the signal number, as the next test shows.
    EXPECT_EQ(events.exits(), (std::vector<int>{1}));
    EXPECT_FALSE(is_game_running(*state.game_process));
    EXPECT_FALSE(stop_game(*state.game_process));
}

TEST_F(GameTest, ExitCodesAsReported) {
    // Worked values: raise 15 is reported as 128 + 15 = 143 and raise 9 as 137. On Windows
    // 3221225786 exceeds the signed range, so 4294967296 is taken off and it is reported as
    // -1073741510.
    struct Case {
        const char* script;
        int code;
    } cases[] = {
        {"exit 0", 0},
        {"exit 255", 255},
#ifdef _WIN32
        // Codes are 32 bits, signed: a crash's code has the top bit set and comes out negative.
        {"exit 3221225786", static_cast<int>(0xC000013A)},
        {"exit 4294967295", -1},
        {"crash", static_cast<int>(0xC0000005)},
#else
        {"raise 15", 128 + SIGTERM},  // ended from outside: the shell's convention
        {"raise 9", 128 + SIGKILL},   // killed, but not by stop_game
#endif
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE(launch(c.script));
        // The events are not cleared between cases, so the awaited count grows with each one.
        // Waiting for 1 every time would return at once from the second case on, and back() would
        // read the previous code.
        ASSERT_TRUE(events.wait_until(exits_reach(++seen)));
        EXPECT_EQ(events.exits().back(), c.code) << c.script;
    }
}

// A crash leaves its record for a report, written before the exit is told; an ordinary end, a
// termination request and a stop leave none.
TEST_F(GameTest, ACrashLeavesItsRecordAndTheReportSaysItWithoutThePlayersPaths) {
    struct Case {
        const char* script;
        const char* cause;  // empty: no crash
    } cases[] = {
        {"exit 3", ""},
#ifdef _WIN32
        {"exit 3221225786", ""},  // Ctrl+C
        {"out going down\ncrash", "exception 0xC0000005 (an access violation)"},
#else
        {"raise 15", ""},
        {"out going down\nraise 11", "signal 11 (SIGSEGV, an invalid memory access)"},
        {"out going down\nraise 6", "signal 6 (SIGABRT, the program aborted)"},
#endif
    };
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ASSERT_TRUE(launch(c.script));
        ASSERT_TRUE(events.wait_until(exits_reach(++seen)));
        // The record is read straight after the exit event with no further wait, which holds only
        // while the record is written first.
        auto record = last_crash();
        // An empty cause has the terminating zero as its first character, so this branch takes the
        // endings that must leave no record.
        if (!*c.cause) {
            EXPECT_FALSE(record);
            continue;
        }
        ASSERT_TRUE(record);
        EXPECT_EQ(record->crash.cause, c.cause);
        EXPECT_EQ(record->crash.code, events.exits().back());
        // The output is exactly this launch's one line. Lines of the earlier cases must not
        // appear, as each launch starts with an empty log.
        EXPECT_EQ(record->output, std::vector<std::string>{"going down"});

        CrashReportFacts facts;
        facts.launcher_version = "0.1.8";
        facts.crash = record->crash;
        // The image lies below the home folder but outside the data folder, so the report has to
        // replace the whole path and not merely shorten its start to a tilde.
        facts.settings.iso_path = (m_data_home.parent_path() / "Games" / "velmora.iso").string();
        facts.settings.runtime_override = STAND_IN_RUNTIME;
        facts.system = "a system";
        facts.processor = "a processor";
        // Three kinds of path inside printed lines: one outside the data folder, one for the
        // profile, and the home folder itself. Paths in the game's output need the same treatment
        // as those in the settings.
        facts.output = {"reading " + *facts.settings.iso_path, "profile " + paths::profile_dir().string(),
                        "home " + m_data_home.parent_path().string()};
        facts.data_dir = paths::data_dir();
        // The parent of the data home plays the player's home. The image path and the data home
        // both lie below it, so the single search for this prefix in the report catches either of
        // them slipping through.
        facts.home = m_data_home.parent_path();
        std::string report = crash_report_text(facts);
        EXPECT_NE(report.find(std::string("The game crashed: ") + c.cause), std::string::npos) << report;
        EXPECT_EQ(report.find(m_data_home.parent_path().string()), std::string::npos) << report;
        EXPECT_EQ(report.find(STAND_IN_RUNTIME), std::string::npos) << report;
        EXPECT_NE(report.find("reading <a path outside the data folder>\n"), std::string::npos) << report;
        EXPECT_NE(report.find("home ~\n"), std::string::npos) << report;
    }
    // The next launch forgets the last crash.
    ASSERT_TRUE(launch("exit 0"));
    // Checked before waiting for the exit: the old record must already be gone when launch_game
    // returns, not only when the new game ends.
    EXPECT_FALSE(last_crash());
    ASSERT_TRUE(events.wait_until(exits_reach(++seen)));
}

TEST_F(GameTest, OverlappingLaunchesStartOneGame) {
    // Set once here and not through launch(), because changing the environment from several
    // threads at the same time is a data race.
    testsupport::set_env("QUARN_STANDIN", "hang");
    // Sized in advance so that no element moves while the threads hold references. Each thread
    // writes only its own element, and the results are read after all of them are joined, so no
    // lock is needed.
    std::vector<Status> results(4);
    std::vector<std::thread> threads;
    // Capturing r by reference binds to the vector element itself, not to the loop variable, so it
    // stays valid after the iteration ends.
    for (auto& r : results) threads.emplace_back([&] { r = launch_game(state.game(), events, {}); });
    for (auto& t : threads) t.join();
    int started = 0;
    for (const auto& r : results) {
        if (r)
            ++started;
        else
            EXPECT_EQ(r.error(), "The game is already running.");
    }
    EXPECT_EQ(started, 1);
    // The four above may have been refused while the winner was still starting. This one meets a
    // game that is already up and must get the same message.
    auto again = launch("hang");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "The game is already running.");
    EXPECT_TRUE(stop_game(*state.game_process));
    ASSERT_TRUE(events.wait_until(exits_reach(1)));
    // One exit for five attempts: a refused launch reports no exit of its own.
    EXPECT_EQ(events.exits(), (std::vector<int>{1}));
}

TEST_F(GameTest, EachGameIsReportedOnceWithItsOwnCode) {
    // The first game ends at once; the second launch may come before its watcher looks.
    ASSERT_TRUE(launch("exit 5"));
    while (is_game_running(*state.game_process)) std::this_thread::sleep_for(5ms);
    // The process being gone does not mean its exit was reported yet. The second launch may take
    // the slot in that gap, and the first game's code 5 must still arrive, ahead of the stop's 1.
    ASSERT_TRUE(launch("hang"));
    EXPECT_TRUE(stop_game(*state.game_process));
    ASSERT_TRUE(events.wait_until(exits_reach(2)));
    std::this_thread::sleep_for(900ms);  // give a stray watcher the chance to report twice
    EXPECT_EQ(events.exits(), (std::vector<int>{5, 1}));
}

TEST_F(GameTest, RefusalsStartNothingAndKeepTheLog) {
    // Put into the log directly, without a game. It must still be the only line at the end, since
    // a refused launch may not clear the log.
    append_to_log(*state.game_log, "previous game");
    // Each case breaks one condition of a launch that would otherwise succeed. An empty error
    // means that any text will do, as long as there is some.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        LaunchRequest request;
        std::string error;
    };
    // The id "../x" gets the same answer as an id with no file behind it.
    auto state_id = [](std::string id) {
        LaunchRequest r;
        r.state_id = std::move(id);
        return r;
    };
    LaunchRequest episode;
    episode.episode = "E99";
    std::vector<Case> cases = {
        {"building",
         [&] { state.building->store(true); },
         {},
         "Wait for the runtime build to finish before launching."},
        {"not ready", [&] { fs::remove(paths::ready_marker_path()); }, {}, "Prepare the game from your ISO first."},
        {"missing state", [] {}, state_id("gone"), "That save state no longer exists."},
        {"bad state id", [] {}, state_id("../x"), "That save state no longer exists."},
        {"episode", [] {}, episode, "Unknown episode E99."},
        {"title art", [] { fs::remove(title_art::version_path(paths::game_dir())); }, {}, ""},
        {"no runtime",
         [&] { state.settings.value.runtime_override.reset(); },
         {},
         "This launcher build has no embedded runtime. Set a custom runtime in Settings under Files."},
        {"deleted runtime",
         [&] { state.settings.value.runtime_override = "/nonexistent-quarn/gone.exe"; },
         {},
         "Custom runtime not found: /nonexistent-quarn/gone.exe"},
    };
    for (const auto& c : cases) {
        // Puts back whatever the previous case removed or changed, so each refusal has a single
        // cause.
        SetUp();
        c.arrange();
        // If a launch went through by mistake, this line would show up in the log and in the
        // events checked after the loop.
        auto r = launch("out should not run", c.request);
        ASSERT_FALSE(r) << c.what;
        if (c.error.empty())
            EXPECT_FALSE(r.error().empty()) << c.what;  // the title art's own text
        else
            EXPECT_EQ(r.error(), c.error) << c.what;
        EXPECT_FALSE(is_game_running(*state.game_process)) << c.what;
        // SetUp does not reset this flag. Left on, every later case would be refused for the build
        // and not for its own reason.
        state.building->store(false);
        // A refused launch leaves the slot free for the next one.
        EXPECT_FALSE(state.game_process->launch_pending) << c.what;
    }
    EXPECT_EQ(get_logs(*state.game_log), (std::vector<std::string>{"previous game"}));
    EXPECT_TRUE(events.events().empty());
}

TEST_F(GameTest, StartFailureIsReported) {
    fs::path not_runnable = m_data_home / "not-a-program.exe";
    // The file exists, so the launch gets past the check for a missing runtime and fails only when
    // the system tries to start it.
    ASSERT_TRUE(write_file(not_runnable, "text"));
    state.settings.value.runtime_override = not_runnable.string();
    auto r = launch("exit 0");
    ASSERT_FALSE(r);
    // Only the beginning is compared, as the reason after it differs between systems.
    EXPECT_TRUE(r.error().starts_with("Could not start the game: ")) << r.error();
    // A failed start comes later than the refusals above and must release the slot as well, or no
    // further launch would be accepted.
    EXPECT_FALSE(state.game_process->launch_pending);
}

TEST_F(GameTest, LauncherNoteIsOneOutLine) {
    // A note goes to the page in the same shape as a game line, an array with one entry, but is
    // not added to the log, as the last check shows.
    emit_launcher_note(events, "[Launcher] button prompts unchanged: busy");
    auto e = events.events();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].first, "game-log");
    EXPECT_EQ(e[0].second.dump(), R"([{"line":"[Launcher] button prompts unchanged: busy","stream":"out"}])");
    EXPECT_TRUE(get_logs(*state.game_log).empty());
}

TEST_F(GameTest, GameOutlivesTheLauncherAndItsClosedPipes) {
    // Written only after the 20000 lines are out. At 19 bytes a line that is 380,000 bytes, well
    // above the usual 64 KiB of a Linux pipe, so the game cannot get this far by leaving its
    // output in the pipe's buffer.
    fs::path pidfile = m_data_home / "game.pid";
    // The game keeps printing after the launcher is gone, then proves it is alive.
    testsupport::set_env("QUARN_STANDIN",
                         ("sleep 300\nlines out 20000 after the launcher\npidfile " + pidfile.string() + "\nhang"));
    platform::ProcessOptions options;
    // The helper is a separate process that takes the script and the data home from this test's
    // environment. Its one argument becomes the runtime override.
    options.program = LAUNCH_AND_EXIT;
    options.arguments = {STAND_IN_RUNTIME};
    auto launcher = platform::Process::spawn(options);
    ASSERT_TRUE(launcher);
    auto status = launcher->wait();
    ASSERT_TRUE(status);
    // The helper returns 0 only when its launch succeeded, 1 when it was refused and 2 for a wrong
    // number of arguments.
    EXPECT_EQ(status->code, 0);
    // The file appears before its line is written: wait for the whole line.
    Result<std::string> text = fail("no pid file");
    // Up to 1500 tries 10 ms apart, about 15 seconds in all. The result starts as a failure, so a
    // file that never appears ends in the assertion below.
    for (int i = 0; i < 1500; ++i) {
        text = read_text_file(pidfile, k_mib);
        if (text && text->ends_with('\n')) break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(text && text->ends_with('\n')) << "the game did not survive the launcher";
    std::int64_t id = std::stoll(*text);
    EXPECT_TRUE(testsupport::process_running(id));
    // This game was started by the helper, so the fixture's state knows nothing of it and TearDown
    // cannot stop it. It is ended here by its id.
    testsupport::end_process(id);
}

// ---- The undo of an earlier prompt edit inside the archive ----

using Bytes = std::vector<std::uint8_t>;

// Adds a game font archive that an earlier launch has already edited. prepare() keeps the bytes
// from before and after the edit, and launch_and_see_archive() returns what the started game
// found, so a test can tell an undo done before the start from one done later.
class PromptUndoTest : public GameTest {
protected:
    void SetUp() override {
        GameTest::SetUp();
        fs::create_directories(paths::game_dir() / "files");
    }
    // The game font's archive as prepared, and that archive after an edit of `family` whose
    // record is left beside it, as a launch that ended early would leave them.
    void prepare(const std::vector<std::string>& font_options, controls::PadFamily family,
                 const controls::Controls& layout = {}) {
        font = testing::make_font_archive(paths::game_dir() / "files", font_options);
        // Read before the patch, which changes the archive in place. These bytes are what a
        // complete undo has to bring back.
        prepared = testing::read_bytes(font.archive);
        auto patched = prompts::patch_archive_prompts(font.archive, family, layout);
        ASSERT_TRUE(patched.has_value()) << patched.error();
        // The patch returns how much it changed. Zero would leave nothing to undo, and the tests
        // built on this would pass without proving anything.
        ASSERT_GT(*patched, 0);
        edited = testing::read_bytes(font.archive);
        ASSERT_NE(edited, prepared);
        ASSERT_TRUE(fs::exists(record()));
    }
    // Derived from the archive's path, so it is meaningful only once font has been set.
    fs::path record() const { return prompts::prompts_record_path(font.archive); }
    // Launches a game that copies the archive it finds at its start, and waits for it to end.
    Bytes launch_and_see_archive() {
        // Expects exactly one exit, with code 0, among the recorded events. A test that launches
        // more than once has to clear the events before each call.
        fs::path seen = m_data_home / "archive-the-game-saw";
        // A copy left by an earlier launch must not pass for this one's.
        fs::remove(seen);
        auto started = launch("copy " + font.archive.string() + " " + seen.string() + "\nexit 0");
        EXPECT_TRUE(started) << (started ? "" : started.error());
        EXPECT_TRUE(events.wait_until(exits_reach(1)));
        EXPECT_EQ(events.exits(), std::vector<int>{0});
        auto bytes = testing::read_bytes_if(seen);
        EXPECT_TRUE(bytes.has_value()) << "the game did not start";
        // A missing copy yields empty bytes, which makes the caller's comparison fail too instead
        // of reading a value that is not there.
        return bytes.value_or(Bytes{});
    }
    // Picks out the launcher's own notes, which share the game-log event with the game's output
    // and differ only by their prefix.
    std::vector<std::string> launcher_notes() {
        std::vector<std::string> notes;
        for (const auto& line : events.game_lines())
            if (line.line.starts_with("[Launcher]")) notes.push_back(line.line);
        return notes;
    }

    testing::FontFixture font;
    Bytes prepared;
    Bytes edited;
};

TEST_F(PromptUndoTest, AnEarlierEditIsUndoneBeforeTheGameStarts) {
    prepare({}, controls::PadFamily::Keyboard);
    state.settings.value.button_prompts = "wii";
    EXPECT_EQ(launch_and_see_archive(), prepared);
    EXPECT_EQ(testing::read_bytes(font.archive), prepared);
    EXPECT_FALSE(fs::exists(record()));
    // The pack was built at its full size, and with no notes below the launch did not need the
    // fallback of editing the archive.
    EXPECT_EQ(fs::file_size(paths::profile_dir() / "button-prompts.bin"), 262152u);
    EXPECT_TRUE(launcher_notes().empty());
}

// Edits never stack: the fallback writes the new family over the font as prepared, and its record
// holds the prepared bytes, not those of the earlier edit.
TEST_F(PromptUndoTest, TheFallbackReappliesOverThePreparedFont) {
    // The odd size for prompt 5 makes the pack fail with the dimensions note below, which forces
    // the fallback that edits the archive.
    prepare({"--size", "5=48"}, controls::PadFamily::Keyboard);
    // The reference is made in a folder of its own: the prepared font patched once for Xbox, with
    // its record kept away from the archive under test.
    fs::path alone = m_data_home / "alone";
    fs::create_directories(alone);
    ASSERT_TRUE(write_file(alone / "default.rcf", std::string(prepared.begin(), prepared.end())));
    ASSERT_TRUE(prompts::patch_archive_prompts(alone / "default.rcf", controls::PadFamily::Xbox, {}).has_value());
    const Bytes xbox_once = testing::read_bytes(alone / "default.rcf");
    // Were the keyboard and Xbox edits identical, the comparison after the launch could not tell a
    // fresh edit from the old one.
    ASSERT_NE(xbox_once, edited);

    state.settings.value.button_prompts = "xbox";
    EXPECT_EQ(launch_and_see_archive(), xbox_once);
    EXPECT_EQ(
        launcher_notes(),
        std::vector<std::string>{"[Launcher] live button prompts unavailable: Unexpected button prompt dimensions."});
    EXPECT_FALSE(fs::exists(paths::profile_dir() / "button-prompts.bin"));
    ASSERT_TRUE(fs::exists(record()));
    // Undoing the launch's edit by hand tests its record: it gives the prepared font only if the
    // record was taken after the keyboard edit had been undone.
    ASSERT_TRUE(prompts::undo_archive_prompts(font.archive).has_value());
    EXPECT_EQ(testing::read_bytes(font.archive), prepared);
}

// One family rule for every place a controller's family shows: the pad list the page reads, and the
// pictures a launch writes into the game font when no prompt pack can be built. SDL's virtual
// controllers, named as real pads name themselves, stand in for the pads.
TEST_F(PromptUndoTest, EachControllersFamilyAgreesInThePadListAndTheLaunchedPrompts) {
    using controls::PadFamily;
    state.gamepads = controls::start_gamepad_watcher(true);
    // The same odd size as above keeps the pack from being built, so the chosen family becomes
    // visible in the archive's bytes.
    font = testing::make_font_archive(paths::game_dir() / "files", {"--size", "5=48"});
    prepared = testing::read_bytes(font.archive);
    // One folder per family, so that neither the patched fonts nor the records beside them
    // overwrite each other.
    auto patched_with = [&](PadFamily family) {
        fs::path alone = m_data_home / "alone" / std::string(prompts::family_name(family)) / "default.rcf";
        fs::create_directories(alone.parent_path());
        EXPECT_TRUE(write_file(alone, std::string(prepared.begin(), prepared.end())));
        EXPECT_TRUE(prompts::patch_archive_prompts(alone, family, {}).has_value());
        return testing::read_bytes(alone);
    };
    // Two fonts are enough for the six rows: Nintendo and generic pads are listed under their own
    // family but get the Xbox pictures.
    std::map<PadFamily, Bytes> font_for = {{PadFamily::Xbox, patched_with(PadFamily::Xbox)},
                                           {PadFamily::PlayStation, patched_with(PadFamily::PlayStation)}};
    ASSERT_NE(font_for[PadFamily::Xbox], font_for[PadFamily::PlayStation]);
    // A gamepad scheme, and a setting other than the named modes: the prompts follow player 1's pad.
    state.settings.value.input_mode = 2;
    state.settings.value.button_prompts = "pad";

    struct Row {
        std::string name;
        std::string family;  // as list_gamepads names it
        PadFamily prompts;
    };
    const std::vector<Row> rows = {
        {"Xbox Wireless Controller", "xbox", PadFamily::Xbox},
        {"Xbox Series X Controller", "xbox", PadFamily::Xbox},
        {"Wireless Controller", "playstation", PadFamily::PlayStation},
        {"DualSense Wireless Controller", "playstation", PadFamily::PlayStation},
        {"Pro Controller", "nintendo", PadFamily::Xbox},
        {"Generic USB Pad", "generic", PadFamily::Xbox},
    };
    // Parses the action first, then has the watcher run it. On failure it returns null, so the
    // row's later checks fail instead of using a missing answer.
    auto run = [&](const nlohmann::ordered_json& args) {
        auto action = controls::pad_test_action(args);
        EXPECT_TRUE(action.has_value());
        auto answer = state.gamepads.tests->run(std::move(*action));
        EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
        return answer.value_or(nullptr);
    };
    // The list after the watcher's next scan, which follows any action run before it.
    auto listed_after_scan = [&] {
        auto& pads = *state.gamepads.pads;
        // The count is read under the lock, which is released before the wait begins. With 7 scans
        // done, the wait is for the 8th.
        std::uint64_t next = [&] {
            std::lock_guard lock(pads.mutex);
            return pads.scans + 1;
        }();
        EXPECT_TRUE(pads.wait_for_scans(next, std::chrono::seconds(5)));
        return controls::list_gamepads(pads);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto id = run({{"action", "attach"}, {"name", row.name}})["id"];
        auto listed = listed_after_scan();
        // Also shows that the pad of the previous row is gone, and guards the indexing below.
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0]["name"], row.name);
        EXPECT_EQ(listed[0]["family"], row.family);
        events.clear();
        // From the second row on, the archive still holds the previous row's edit, so each launch
        // has to undo it before writing its own.
        EXPECT_EQ(launch_and_see_archive(), font_for[row.prompts]);
        run({{"action", "detach"}, {"id", id}});
        // The pad must have left the list before the next row, or the next launch could still
        // follow it as player 1's.
        EXPECT_TRUE(listed_after_scan().empty());
    }
}

// The archive as an undo that stops at the cut entry leaves it: every whole entry put back.
Bytes restored_up_to_the_cut(Bytes archive, const Bytes& record) {
    for (std::size_t at = 8; at + 12 <= record.size();) {
        // The offset is stored as two little-endian 32-bit halves, low half first. A low half of
        // 16 and a high half of 1 give 4294967312. The cast comes before the shift, as shifting a
        // 32-bit value by 32 is undefined.
        std::uint64_t offset = testing::le32(record, at) | static_cast<std::uint64_t>(testing::le32(record, at + 4))
                                                               << 32;
        std::size_t length = testing::le32(record, at + 8);
        // The entry's header is whole but its bytes are not, so nothing of it is copied.
        if (at + 12 + length > record.size()) break;
        std::copy_n(record.begin() + static_cast<std::ptrdiff_t>(at + 12), length,
                    archive.begin() + static_cast<std::ptrdiff_t>(offset));
        // An entry at 8 with 20 bytes of data puts the next one at 8 + 12 + 20 = 40.
        at += 12 + length;
    }
    return archive;
}

TEST_F(PromptUndoTest, ADamagedRecordIsReportedAndTheLaunchGoesOnLosingNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> font_options;
        std::string button_prompts;
        bool cut;  // the record cut inside its last entry, else a wrong marker
        std::vector<std::string> notes;
    };
    const std::string unchanged =
        "[Launcher] button prompts unchanged: The record of the changed button prompts is damaged.";
    const std::vector<Case> cases = {
        {"wrong marker", {}, "wii", false, {unchanged}},
        {"cut entry", {}, "wii", true, {unchanged}},
        {"wrong marker, then the fallback",
         {"--size", "2=48"},
         "playstation",
         false,
         {unchanged, "[Launcher] live button prompts unavailable: Unexpected button prompt dimensions."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // SetUp keeps the events, and the exit and notes of the previous case would otherwise be
        // counted for this one.
        events.clear();
        // The earlier edit left prompt 2 (b) alone: it had no keyboard picture for it.
        controls::Controls layout;
        layout.bindings["b"] = "South";
        prepare(c.font_options, controls::PadFamily::Keyboard, layout);
        Bytes record_bytes = testing::read_bytes(record());
        if (c.cut)
            record_bytes.resize(record_bytes.size() - 5);
        else
            record_bytes[7] = 'X';
        testing::write_bytes(record(), record_bytes);
        const Bytes expected = c.cut ? restored_up_to_the_cut(edited, record_bytes) : edited;
        if (c.cut) {
            // At least one whole entry must have changed something, or a launch that restored
            // nothing would pass as well.
            ASSERT_NE(expected, edited);
        }

        state.settings.value.button_prompts = c.button_prompts;
        // The damage does not stop the launch. In the third case the fallback fails to build a
        // pack but must not edit the archive either, since that would replace the only record of
        // the prepared bytes.
        EXPECT_EQ(launch_and_see_archive(), expected);
        EXPECT_EQ(launcher_notes(), c.notes);
        EXPECT_EQ(testing::read_bytes(font.archive), expected);
        EXPECT_EQ(testing::read_bytes(record()), record_bytes) << "the record stays for a later repair";
    }
}

}  // namespace
}  // namespace quarn::launch
