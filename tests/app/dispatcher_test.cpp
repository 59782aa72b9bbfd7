// Dispatcher argument rules, sync/async execution and the settings commands, through real commands.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "app/app_env.h"
#include "app/dispatcher.h"
#include "paths/paths.h"

namespace quarn::app {
namespace {

namespace fs = std::filesystem;

using apptest::FreshDataHome;
using apptest::read_file;

using Rig = testsupport::CommandRig;

// The live frame-pacing mode; its line ending belongs to the writer, the word is what counts.
std::string render_wait() {
    // The loop strips from the back, so "timer\r\n" and "timer\n" both give "timer". The test for
    // empty text comes first because `back()` needs a character.
    auto text = read_file(paths::profile_dir() / "render-wait.txt");
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// A failed call is recorded and gives null. Null is also a proper answer of some commands, so it
// is the recorded failure, not the value, that makes such a test fail. An answer of another kind
// than JSON is recorded before `std::get` throws.
Json answer_json(const Result<Answer>& r) {
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    if (!r) return Json();
    EXPECT_TRUE(std::holds_alternative<Json>(*r));
    return std::get<Json>(*r);
}

// ---- rejections by the argument rules --------------------------------------------------------

struct Rejection {
    // Becomes part of the test's name, so it must be unique among the rows and made of letters and
    // digits.
    const char* label;
    const char* command;
    const char* args;      // JSON object text
    const char* expected;  // the exact text, or its prefix when `prefix` is set
    // Set where the decoder's own description follows the fixed part, so that its wording is not
    // pinned down here.
    bool prefix;
};

class ArgumentRejection : public ::testing::TestWithParam<Rejection> {};

TEST_P(ArgumentRejection, IsRejectedWithTheTextAndChangesNothing) {
    const auto& row = GetParam();
    Rig rig;
    // A refusal must leave no trace in three places: the settings in memory, the settings file and
    // the profile folder with the live files.
    auto before = rig.state.settings_copy();
    auto answer = rig.call(row.command, Json::parse(row.args));
    ASSERT_FALSE(answer.has_value());
    if (row.prefix) {
        EXPECT_TRUE(answer.error().starts_with(row.expected)) << answer.error();
        // Strictly longer than the prefix, as a message that stops after the colon would tell the
        // caller nothing.
        EXPECT_GT(answer.error().size(), std::string(row.expected).size()) << "the decoding failure is described";
    } else {
        EXPECT_EQ(answer.error(), row.expected);
    }
    EXPECT_EQ(rig.state.settings_copy(), before);
    EXPECT_FALSE(fs::exists(paths::settings_path()));
    EXPECT_FALSE(fs::exists(paths::profile_dir()));
}

// With `{}` the glide command names `enabled`, so arguments are checked in order and the first
// missing one is reported. A null for a required argument counts as a wrong type, not as missing.
// 4294967296 is one more than an unsigned 32-bit number can hold, and 200.5 is refused rather than
// rounded. A wrong type inside the settings object is reported under the argument's name,
// `settings`.
INSTANTIATE_TEST_SUITE_P(
    Rules, ArgumentRejection,
    ::testing::Values(
        Rejection{"GlideWithoutMilliseconds", "set_camera_glide", R"({"enabled":true})",
                  "command set_camera_glide missing required key milliseconds", false},
        Rejection{"GlideWithoutAnything", "set_camera_glide", R"({})",
                  "command set_camera_glide missing required key enabled", false},
        Rejection{"PacingWithoutEnabled", "set_frame_pacing", R"({})",
                  "command set_frame_pacing missing required key enabled", false},
        Rejection{"PacingNullIsNotOptional", "set_frame_pacing", R"({"enabled":null})",
                  "invalid args `enabled` for command `set_frame_pacing`: ", true},
        Rejection{"PacingString", "set_frame_pacing", R"({"enabled":"true"})",
                  "invalid args `enabled` for command `set_frame_pacing`: ", true},
        Rejection{"PacingNumber", "set_frame_pacing", R"({"enabled":1})",
                  "invalid args `enabled` for command `set_frame_pacing`: ", true},
        Rejection{"MillisecondsNegative", "set_camera_glide", R"({"enabled":true,"milliseconds":-1})",
                  "invalid args `milliseconds` for command `set_camera_glide`: ", true},
        Rejection{"MillisecondsAboveU32", "set_camera_glide", R"({"enabled":true,"milliseconds":4294967296})",
                  "invalid args `milliseconds` for command `set_camera_glide`: ", true},
        Rejection{"MillisecondsFloat", "set_camera_glide", R"({"enabled":true,"milliseconds":200.5})",
                  "invalid args `milliseconds` for command `set_camera_glide`: ", true},
        Rejection{"MillisecondsString", "set_camera_glide", R"({"enabled":true,"milliseconds":"200"})",
                  "invalid args `milliseconds` for command `set_camera_glide`: ", true},
        Rejection{"DirectMissing", "set_start_direct", R"({"other":true})",
                  "command set_start_direct missing required key direct", false},
        Rejection{"WhichNotString", "open_folder", R"({"which":3})",
                  "invalid args `which` for command `open_folder`: ", true},
        Rejection{"PathMissing", "inspect_iso", R"({})", "command inspect_iso missing required key path", false},
        Rejection{"SettingsMissing", "save_settings", R"({})", "command save_settings missing required key settings",
                  false},
        Rejection{"SettingsWrongFieldType", "save_settings", R"({"settings":{"vsync":"yes"}})",
                  "invalid args `settings` for command `save_settings`: ", true},
        Rejection{"SettingsNegativeScale", "save_settings", R"({"settings":{"resolution_scale":-2}})",
                  "invalid args `settings` for command `save_settings`: ", true}),
    [](const auto& info) { return std::string(info.param.label); });

// Argument keys are exact: the camelCase key, and nothing case-folded.
TEST(ArgumentKeys, AreMatchedExactly) {
    Rig rig;
    // "Direct" is simply another key: it is neither taken for `direct` nor refused itself, so the
    // message is about the missing one.
    auto answer = rig.call("set_start_direct", Json::parse(R"({"Direct":false})"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "command set_start_direct missing required key direct");
}

TEST(U32Argument, AcceptsItsWholeRange) {
    // The two ends of the unsigned 32-bit range. Decoding and capping are separate steps:
    // 4294967295 decodes and is then stored as 500, while one more would already be refused by the
    // decoder. The rig is built inside the loop so that each value starts from an empty data
    // folder.
    for (std::uint64_t ms : {std::uint64_t{0}, std::uint64_t{4294967295}}) {
        Rig rig;
        Json args{{"enabled", true}, {"milliseconds", ms}};
        ASSERT_TRUE(rig.call("set_camera_glide", args)) << ms;
        auto stored = Json::parse(read_file(paths::settings_path()));
        EXPECT_EQ(stored["camera_glide_ms"], ms == 0 ? 0 : 500) << "capped at 500, no lower bound";
        EXPECT_EQ(stored["camera_glide"], true);
    }
}

// A table-driven pass over argument decoders that are declared "or null", using a table of
// our own so the decoded values are visible.
TEST(OptionalArguments, AcceptMissingAndNullButNotWrongTypes) {
    FreshDataHome home;
    AppState state;
    apptest::RecordingEvents events;
    apptest::ScriptedHost host;
    std::vector<Command> table{
        {"probe", Kind::Sync, [](Call& c) -> Result<Answer> {
             // A wrong type ends the handler here, and the decoding error becomes the command's
             // answer. Missing and null both give an empty optional, which is shown as null in the
             // answer.
             TRY_ASSIGN(auto id, c.optional_string_arg("stateId"));
             TRY_ASSIGN(auto skip, c.optional_bool_arg("skipMenus"));
             return Answer(Json{{"stateId", id ? Json(*id) : Json()}, {"skipMenus", skip ? Json(*skip) : Json()}});
         }}};
    Dispatcher dispatcher(state, events, host, std::move(table));

    struct Row {
        const char* args;
        const char* expected;  // answer JSON, or an error prefix starting with "invalid"
    };
    const Row rows[] = {
        {R"({})", R"({"stateId":null,"skipMenus":null})"},
        {R"({"stateId":null,"skipMenus":null})", R"({"stateId":null,"skipMenus":null})"},
        {R"({"stateId":"a b","skipMenus":false})", R"({"stateId":"a b","skipMenus":false})"},
        {R"({"stateId":7})", "invalid args `stateId` for command `probe`: "},
        {R"({"skipMenus":"no"})", "invalid args `skipMenus` for command `probe`: "},
    };
    for (const auto& row : rows) {
        auto answer = dispatcher.call("probe", Json::parse(row.args));
        std::string expected = row.expected;
        // The start of `expected` decides which kind of row it is. The JSON answers begin with a
        // brace, so the two kinds cannot be mixed up.
        if (expected.starts_with("invalid")) {
            ASSERT_FALSE(answer) << row.args;
            EXPECT_TRUE(answer.error().starts_with(expected)) << answer.error();
        } else {
            ASSERT_TRUE(answer) << row.args << ": " << answer.error();
            EXPECT_EQ(std::get<Json>(*answer), Json::parse(expected)) << row.args;
        }
    }
}

TEST(Dispatch, UnknownNameIsNotKnownAndRunsNothing) {
    Rig rig;
    // Names are compared exactly: another case or a trailing space makes an unknown command.
    EXPECT_FALSE(rig.dispatcher.knows("Get_State"));
    EXPECT_FALSE(rig.dispatcher.knows("get_state "));
    EXPECT_TRUE(rig.dispatcher.knows("get_state"));
    EXPECT_FALSE(rig.call("delete_everything", Json::object()));
}

// ---- where commands run ----------------------------------------------------------------------

// Sync commands never overlap and keep their order, whatever thread submits them.
TEST(Dispatch, SyncCommandsRunOneAtATimeInOrder) {
    FreshDataHome home;
    AppState state;
    apptest::RecordingEvents events;
    apptest::ScriptedHost host;
    // The handler uses these locals by reference. They are declared before the dispatcher and so
    // are destroyed after it.
    std::mutex mutex;
    std::vector<int> order;
    // `inside` counts the handlers running at this moment, and `max_inside` keeps the highest
    // count seen; it stays at 1 only if no two ever overlap.
    std::atomic<int> inside{0};
    std::atomic<int> max_inside{0};
    std::vector<Command> table{{"step", Kind::Sync, [&](Call& c) -> Result<Answer> {
                                    int now = ++inside;
                                    int seen = max_inside.load();
                                    // Raises the maximum without a lock. When the exchange fails,
                                    // `seen` is reloaded with the current value and the loop tries
                                    // again, until `now` is stored or is no longer greater. With
                                    // `now` 2 and `seen` 1 it stores 2.
                                    while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {}
                                    // Gives other threads a chance to run while this handler is
                                    // still counted, which makes an overlap more likely to show.
                                    std::this_thread::yield();
                                    {
                                        // Keeps the vector sound even if commands do overlap, so
                                        // that a broken dispatcher is reported by the checks below
                                        // and not by a damaged vector.
                                        std::lock_guard lock(mutex);
                                        order.push_back(c.value_arg("n")->get().get<int>());
                                    }
                                    --inside;
                                    return Answer(Json(nullptr));
                                }}};
    Dispatcher dispatcher(state, events, host, std::move(table));
    std::vector<std::future<void>> done;
    constexpr int count = 50;
    // Sized once and never grown, so the callbacks' reference stays good.
    std::vector<std::promise<void>> promises(count);
    for (int i = 0; i < count; ++i) {
        done.push_back(promises[i].get_future());
        // `i` is captured by value, because the callback may run when the loop has already moved
        // on; by reference it could complete the wrong promise.
        dispatcher.dispatch("step", Json{{"n", i}}, [&promises, i](Result<Answer>) { promises[i].set_value(); });
    }
    // Waits for all 50 answers. Each handler has added its number before it answers, so `order`
    // can be read afterwards without the mutex.
    for (auto& f : done) f.get();
    EXPECT_EQ(max_inside.load(), 1);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
}

// Two async commands must be able to wait for each other: a serial runner would never let the
// second one start.
TEST(Dispatch, AsyncCommandsOverlap) {
    FreshDataHome home;
    AppState state;
    apptest::RecordingEvents events;
    apptest::ScriptedHost host;
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    std::vector<Command> table{{"meet", Kind::Async, [&](Call&) -> Result<Answer> {
                                    std::unique_lock lock(mutex);
                                    ++arrived;
                                    cv.notify_all();
                                    // Waiting releases the mutex, so the other handler can enter
                                    // and raise `arrived` to 2. The time limit turns a serial
                                    // runner into a failure instead of a hang: the first call
                                    // would give up with `arrived` at 1, and the second would then
                                    // find 2 and answer "met". That is why both answers are
                                    // checked.
                                    if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; }))
                                        return fail("the other call never started");
                                    return Answer(Json("met"));
                                }}};
    Dispatcher dispatcher(state, events, host, std::move(table));
    // `call` returns only with the answer, so each call needs its own thread. `std::launch::async`
    // is required: with the default policy the second call could be put off until `b.get()`, after
    // the first had already waited in vain.
    auto a = std::async(std::launch::async, [&] { return dispatcher.call("meet", Json::object()); });
    auto b = std::async(std::launch::async, [&] { return dispatcher.call("meet", Json::object()); });
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra) << ra.error();
    ASSERT_TRUE(rb) << rb.error();
}

TEST(Dispatch, OverlappingGetStateCallsBothAnswer) {
    Rig rig;
    // The futures are taken before anything is dispatched. The callbacks use the promises by
    // reference, so both answers must be collected before this test returns.
    std::promise<Result<Answer>> first, second;
    auto f1 = first.get_future(), f2 = second.get_future();
    rig.dispatcher.dispatch("get_state", Json::object(), [&](Result<Answer> r) { first.set_value(std::move(r)); });
    rig.dispatcher.dispatch("get_state", Json::object(), [&](Result<Answer> r) { second.set_value(std::move(r)); });
    auto a = answer_json(f1.get());
    auto b = answer_json(f2.get());
    // Nothing changes the state between the two calls, so the whole answers must agree.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a["version"], "0.1.8");
}

TEST(Dispatch, HandlersReachTheEventSink) {
    FreshDataHome home;
    AppState state;
    apptest::RecordingEvents events;
    apptest::ScriptedHost host;
    std::vector<Command> table{{"tell", Kind::Async, [](Call& c) -> Result<Answer> {
                                    c.events.emit("game-log", Json::array({Json{{"line", "x"}, {"stream", "out"}}}));
                                    return Answer(Json(nullptr));
                                }}};
    Dispatcher dispatcher(state, events, host, std::move(table));
    // `call` returns after the handler has finished, so the recorded events are complete when they
    // are read below.
    ASSERT_TRUE(dispatcher.call("tell", Json::object()));
    auto seen = events.events();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "game-log");
    // Compared as text, so the order of the keys counts as well.
    EXPECT_EQ(seen[0].second.dump(), R"([{"line":"x","stream":"out"}])");
}

// ---- settings commands end to end ------------------------------------------------------------

TEST(SettingsCommands, SaveStoresCorrectedValues) {
    Rig rig;
    // Numbers out of range go to the nearest limit: a scale of 0 becomes 1, a width of 100 becomes
    // 640, a speed of 9.0 becomes 4.0. Values outside a fixed choice are replaced: input mode 5
    // becomes 6, anisotropy 3 becomes 1, "fullscreen" becomes "windowed". Case is folded for the
    // language, "EN" to "en", but not for the button prompts, where "Xbox" becomes "auto". The
    // unknown key is dropped without an error.
    Json sent = Json::parse(R"({"resolution_scale":0,"window_width":100,"window_height":0,
        "camera_glide_ms":9000,"input_mode":5,"language":"EN","anisotropy":3,"display_mode":"fullscreen",
        "game_speed":9.0,"pointer_speed":0.0,"custom_fps":1000,"button_prompts":"Xbox","vsync":true,
        "not_a_setting":1})");
    auto answer = rig.call("save_settings", Json{{"settings", sent}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(std::get<Json>(*answer), Json(nullptr));
    auto text = read_file(paths::settings_path());
    auto stored = Json::parse(text);
    EXPECT_EQ(stored["resolution_scale"], 1);
    EXPECT_EQ(stored["window_width"], 640);
    EXPECT_EQ(stored["window_height"], 480);
    EXPECT_EQ(stored["camera_glide_ms"], 500);
    EXPECT_EQ(stored["input_mode"], 6);
    EXPECT_EQ(stored["language"], "en");
    EXPECT_EQ(stored["anisotropy"], 1);
    EXPECT_EQ(stored["display_mode"], "windowed");
    EXPECT_EQ(stored["game_speed"], 4.0);
    EXPECT_EQ(stored["pointer_speed"], 0.1);
    EXPECT_EQ(stored["button_prompts"], "auto");
    EXPECT_EQ(stored["vsync"], true);
    EXPECT_FALSE(stored.contains("not_a_setting"));
    // Searched in the text because parsed numbers compare equal as 1000 and 1000.0. The integer
    // that was sent must be written as a floating-point number.
    EXPECT_NE(text.find("\"custom_fps\": 1000.0"), std::string::npos) << text;
    // The complete record is written, although the call sent only some of its fields. A new
    // setting changes this number here and in the start-direct test below.
    EXPECT_EQ(stored.size(), 27u);
    // Memory follows the file: a later read sees the corrected record.
    auto view = answer_json(rig.call("get_state", Json::object()));
    EXPECT_EQ(view["settings"], stored);
    // The live files are written with the save.
    EXPECT_EQ(render_wait(), "timer");
}

TEST(SettingsCommands, CustomFpsOutOfRangeIsRefusedAndNothingIsSaved) {
    // Unlike the other numbers, this one is refused rather than moved to a limit, and the refusal
    // stops the whole save: no settings file, no live file, and the default of 120 still in
    // memory.
    for (const char* fps : {"9.99", "1000.5", "-120", "0"}) {
        Rig rig;
        auto answer = rig.call("save_settings", Json{{"settings", Json{{"custom_fps", Json::parse(fps)}}}});
        ASSERT_FALSE(answer) << fps;
        EXPECT_EQ(answer.error(), "Custom FPS must be a finite number between 10 and 1000.");
        EXPECT_FALSE(fs::exists(paths::settings_path())) << fps;
        EXPECT_FALSE(fs::exists(paths::profile_dir() / "render-wait.txt")) << fps;
        EXPECT_EQ(rig.state.settings_copy().custom_fps, std::optional<double>(120.0));
    }
    // Both limits are included, and null is a valid value that is stored as null.
    for (const char* fps : {"10", "1000", "null"}) {
        Rig rig;
        ASSERT_TRUE(rig.call("save_settings", Json{{"settings", Json{{"custom_fps", Json::parse(fps)}}}})) << fps;
        auto stored = Json::parse(read_file(paths::settings_path()));
        EXPECT_EQ(stored["custom_fps"], Json::parse(fps)) << fps;
    }
}

TEST(SettingsCommands, StartDirectWritesOnlyTheSettingsFile) {
    Rig rig;
    ASSERT_TRUE(rig.call("set_start_direct", Json{{"direct", false}}));
    auto text = read_file(paths::settings_path());
    auto stored = Json::parse(text);
    EXPECT_EQ(stored["start_direct"], false);
    EXPECT_EQ(stored.size(), 27u);
    // The file ends right after the closing brace, and the search below pins the indent of two
    // spaces.
    EXPECT_NE(text.back(), '\n');
    EXPECT_NE(text.find("\n  \"start_direct\": false"), std::string::npos) << text;
    // `save_settings` writes the live files along with the settings; this command must not, as it
    // changes only how the launcher starts the game.
    EXPECT_FALSE(fs::exists(paths::profile_dir() / "render-wait.txt"));
    EXPECT_FALSE(fs::exists(paths::profile_dir() / "input-maps" / "prompt-mode.txt"));
    EXPECT_FALSE(rig.state.settings_copy().start_direct);
}

TEST(SettingsCommands, FramePacingAndGlideChangeOnlyTheirFields) {
    Rig rig;
    ASSERT_TRUE(rig.call("set_frame_pacing", Json{{"enabled", false}}));
    // The live file follows at once, without a separate `save_settings`.
    EXPECT_EQ(render_wait(), "cv");
    ASSERT_TRUE(rig.call("set_camera_glide", Json::parse(R"({"enabled":true,"milliseconds":9000})")));
    auto stored = Json::parse(read_file(paths::settings_path()));
    EXPECT_EQ(stored["frame_pacing"], false) << "the earlier change survives the later one";
    EXPECT_EQ(stored["camera_glide"], true);
    EXPECT_EQ(stored["camera_glide_ms"], 500);
    // Starts from the defaults and changes just the three fields the commands may touch. Comparing
    // the whole record catches a change to any other field.
    auto expected = settings::settings_to_json(settings::default_settings());
    expected["frame_pacing"] = false;
    expected["camera_glide"] = true;
    expected["camera_glide_ms"] = 500;
    EXPECT_EQ(stored, expected);
    ASSERT_TRUE(rig.call("set_frame_pacing", Json{{"enabled", true}}));
    EXPECT_EQ(render_wait(), "timer");
}

// ---- commands that go through the host --------------------------------------------------------

TEST(PickIso, CancelAnswersNullAndAsksForDiscImages) {
    Rig rig;
    // The host has been given no answer here, which stands for a cancelled dialog. Cancelling is a
    // successful call with the answer null, not an error.
    auto answer = rig.call("pick_iso", Json::object());
    EXPECT_EQ(answer_json(answer), Json(nullptr));
    ASSERT_EQ(rig.host.asked.size(), 1u);
    EXPECT_EQ(rig.host.asked[0].name, "Wii disc images");
    // Put into a set so that the order of the extensions does not matter. These three are
    // required; others may be offered too.
    std::set<std::string> extensions(rig.host.asked[0].extensions.begin(), rig.host.asked[0].extensions.end());
    EXPECT_TRUE(extensions.contains("iso"));
    EXPECT_TRUE(extensions.contains("wbfs"));
    EXPECT_TRUE(extensions.contains("rvz"));
}

TEST(PickIso, DialogFailureIsTheAnswer) {
    Rig rig;
    // The host's error must come back word for word as the command's error, and not be taken for a
    // cancelled dialog.
    rig.host.answer = fail("No display is available.");
    auto answer = rig.call("pick_iso", Json::object());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No display is available.");
}

TEST(InspectIso, AFileThatIsNoDiscIsRejectedWithText) {
    Rig rig;
    // The name ends in .iso and the file is large enough to read from, so the refusal has to come
    // from its content. The name with spaces also goes through as it is.
    auto junk = rig.home.root() / "not a disc.iso";
    apptest::put_file(junk, std::string(100000, 'x'));
    auto answer = rig.call("inspect_iso", Json{{"path", junk.string()}});
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().empty());
    // A missing file must be an error answer too. Only the presence of a text is checked in both
    // cases, so its wording may change.
    auto missing = rig.call("inspect_iso", Json{{"path", (rig.home.root() / "gone.iso").string()}});
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
}

}  // namespace
}  // namespace quarn::app
