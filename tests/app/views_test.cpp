// Several views of one launcher: the revision and its announcements, saves from a view that is
// behind, and the progress and outcome of long work kept for views that join halfway.
#include <gtest/gtest.h>

#include "app/app_env.h"
#include "app/dispatcher.h"
#include "app/state_feed.h"

namespace quarn::app {
namespace {

using apptest::FreshDataHome;

// The commands with the state feed between them and the events, as the window wires them.
struct FeedRig {
    // Members are built in declaration order and destroyed in reverse. The feed refers to state
    // and recorded, and the dispatcher to state, feed and host, so each must stay below what it
    // uses.
    FreshDataHome home;
    AppState state;
    apptest::RecordingEvents recorded;
    StateFeed feed{state, recorded};
    apptest::ScriptedHost host;
    Dispatcher dispatcher{state, feed, host, launcher_commands()};

    Result<Answer> call(std::string_view name, Json args = Json::object()) {
        return dispatcher.call(name, std::move(args));
    }
    // Returns null JSON if the command fails, after recording the failure, because ASSERT cannot
    // be used in a function that returns a value.
    Json view() {
        auto r = call("get_state");
        EXPECT_TRUE(r.has_value());
        return r ? std::get<Json>(*r) : Json();
    }
    Json settings() { return view()["settings"]; }
    // Picks the revisions out of the recorded events in the order they were sent. at() throws if
    // an announcement lacks its revision, so a malformed one cannot pass unnoticed.
    std::vector<std::uint64_t> announced() {
        std::vector<std::uint64_t> revisions;
        for (const auto& [name, payload] : recorded.events())
            if (name == "state-changed") revisions.push_back(payload.at("revision").get<std::uint64_t>());
        return revisions;
    }
};

TEST(Views, EveryChangeMovesTheRevisionOnAndTellsEveryListener) {
    FeedRig rig;
    // Expectations are relative to this number, so the test does not depend on where counting
    // starts.
    auto start = rig.view()["revision"].get<std::uint64_t>();
    Json s = rig.settings();
    s["language"] = "fr";
    ASSERT_TRUE(rig.call("save_settings", {{"settings", s}}));
    ASSERT_TRUE(rig.call("set_start_direct", {{"direct", false}}));
    ASSERT_TRUE(rig.call("save_controls", {{"controls", s["controls"]}}));
    // A refused change is announced too; what the views show is unchanged, and they find that out.
    EXPECT_FALSE(rig.call("set_camera_glide", {{"enabled", true}}));
    // Reads are not changes.
    ASSERT_TRUE(rig.call("get_state"));
    ASSERT_TRUE(rig.call("list_chapters"));
    // Three accepted changes and one refused give exactly four steps. The reads in between,
    // including those made by view() and settings(), must add none.
    EXPECT_EQ(rig.announced(), (std::vector<std::uint64_t>{start + 1, start + 2, start + 3, start + 4}));
    EXPECT_EQ(rig.view()["revision"], start + 4);
}

// What another view saved, what this view's form showed (base) and what it sends (mine).
struct MergeCase {
    // Each field is a partial record laid over the defaults, so a case lists only what differs.
    const char* name;
    Json other;   // fields another view saved after this one last looked
    Json mine;    // fields this view changed
    Json stored;  // fields stored afterwards
};

// Base tells the launcher what the view started from: a field equal in base and settings was not
// touched there and keeps its stored value. With French stored by another view, sending anisotropy
// 8 and English against an English base leaves French and 8.
TEST(Views, ASaveFromAViewThatIsBehindStoresOnlyWhatThatViewChanged) {
    const std::vector<MergeCase> cases = {
        {"different fields", {{"language", "fr"}}, {{"anisotropy", 8}}, {{"language", "fr"}, {"anisotropy", 8}}},
        {"the same field: the later save wins", {{"language", "fr"}}, {{"language", "de"}}, {{"language", "de"}}},
        {"nothing changed here", {{"vsync", true}}, Json::object(), {{"vsync", true}}},
        {"a field set back to null",
         {{"anisotropy", 4}},
         {{"custom_fps", nullptr}},
         {{"anisotropy", 4}, {"custom_fps", nullptr}}},
        // The whole record still goes through the save rules.
        {"values are normalised",
         {{"language", "fr"}},
         {{"window_width", 100}},
         {{"language", "fr"}, {"window_width", 640}}},
    };
    // A new rig for each case, so that settings saved by one cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FeedRig rig;
        Json base = rig.settings();
        Json other = base;
        // update() replaces just the listed keys and keeps the rest of the base record.
        other.update(c.other);
        ASSERT_TRUE(rig.call("save_settings", {{"settings", other}}));
        Json mine = base;
        mine.update(c.mine);
        // The base is the record from before the other view's save, which is what makes this view
        // out of date.
        ASSERT_TRUE(rig.call("save_settings", {{"settings", mine}, {"base", base}}));
        Json stored = rig.settings();
        // Names the field that went wrong. In the null case this also shows that null counts as a
        // value to store; in the last case a width of 100 must come back as 640.
        for (const auto& [key, value] : c.stored.items()) EXPECT_EQ(stored[key], value) << key;
        // What get_state reports must equal the settings held in memory, field for field.
        EXPECT_EQ(stored, settings::settings_to_json(rig.state.settings_copy()));
    }
}

// With no base there is nothing to compare against, so the untouched "en" in this view's copy
// overwrites the "fr" saved before it.
TEST(Views, WithoutABaseASaveStoresTheWholeRecordAsBefore) {
    FeedRig rig;
    Json base = rig.settings();
    Json other = base;
    other["language"] = "fr";
    ASSERT_TRUE(rig.call("save_settings", {{"settings", other}}));
    Json mine = base;
    mine["anisotropy"] = 8;
    ASSERT_TRUE(rig.call("save_settings", {{"settings", mine}}));
    EXPECT_EQ(rig.settings()["language"], "en");
    EXPECT_EQ(rig.settings()["anisotropy"], 8);
}

// Sends a bad base with good settings, then bad settings with a good base, then a bad base for
// controls. Each error must name the argument at fault.
TEST(Views, ABaseThatIsNoRecordIsRefusedAndNothingChanges) {
    FeedRig rig;
    Json before = rig.settings();
    Json mine = before;
    mine["language"] = "fr";
    auto r = rig.call("save_settings", {{"settings", mine}, {"base", {{"language", 5}}}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `base` for command `save_settings`: ")) << r.error();
    r = rig.call("save_settings", {{"settings", {{"language", 5}}}, {"base", before}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `settings` for command `save_settings`: ")) << r.error();
    r = rig.call("save_controls", {{"controls", before["controls"]}, {"base", "left"}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid args `base` for command `save_controls`: ")) << r.error();
    EXPECT_EQ(rig.settings(), before);
    // A refused save must not even create the settings file.
    EXPECT_FALSE(std::filesystem::exists(rig.home.data() / "settings.json"));
}

// Controls are merged down to single bindings, not as one block: both changes lie inside pad "0",
// and each must survive in either order of saving.
TEST(Views, ABindingSavedInOneViewSurvivesAStickSideSavedFromAnotherAndBack) {
    for (bool binding_first : {true, false}) {
        SCOPED_TRACE(binding_first ? "binding first" : "stick first");
        FeedRig rig;
        Json base = rig.settings()["controls"];
        Json bound = base;
        bound["pads"]["0"]["bindings"]["a"] = "Key:J";
        Json stick = base;
        stick["pads"]["0"]["nunchuk_stick"] = "right";
        const Json& first = binding_first ? bound : stick;
        const Json& second = binding_first ? stick : bound;
        ASSERT_TRUE(rig.call("save_controls", {{"controls", first}, {"base", base}}));
        // Passes the same old base again, though the first save has already changed what is
        // stored.
        ASSERT_TRUE(rig.call("save_controls", {{"controls", second}, {"base", base}}));
        Json pad = rig.settings()["controls"]["pads"]["0"];
        EXPECT_EQ(pad["bindings"]["a"], "Key:J");
        EXPECT_EQ(pad["nunchuk_stick"], "right");
    }
    // Back to the default in one view removes the binding, whatever the other view kept.
    FeedRig rig;
    Json base = rig.settings()["controls"];
    Json bound = base;
    bound["pads"]["0"]["bindings"]["a"] = "Key:J";
    ASSERT_TRUE(rig.call("save_controls", {{"controls", bound}, {"base", base}}));
    // The roles are swapped: the view showed the binding and now sends controls without it. A key
    // present in base and absent from the new value is a removal, not an untouched field.
    ASSERT_TRUE(rig.call("save_controls", {{"controls", base}, {"base", bound}}));
    // The default has no entry for this button, so the key must be gone, not set to null or an
    // empty text.
    EXPECT_FALSE(rig.settings()["controls"]["pads"]["0"]["bindings"].contains("a"));
}

TEST(Views, AFailedPreparationStaysShownAndARefusalLeavesItAlone) {
    FeedRig rig;
    // This path is never created, so the preparation is sure to fail.
    auto missing = (rig.home.root() / "gone.iso").string();
    auto failed = rig.call("prepare_game", {{"iso", missing}});
    ASSERT_FALSE(failed);
    Json view = rig.view();
    EXPECT_EQ(view["preparing"], false);
    ASSERT_TRUE(view["last_failure"].is_object()) << view.dump();
    EXPECT_EQ(view["last_failure"]["step"], "prepare");
    // A view that joins later must read the same text the caller got as its error.
    EXPECT_EQ(view["last_failure"]["text"], failed.error());

    // One refused because a build runs is no outcome of a preparation.
    rig.state.building->store(true);
    auto refused = rig.call("prepare_game", {{"iso", missing}});
    rig.state.building->store(false);
    EXPECT_EQ(refused.error(), "Wait for the runtime build to finish before preparing another disc.");
    // Compares the whole object: had the refusal been recorded as an outcome, its text would have
    // replaced the first one.
    EXPECT_EQ(rig.view()["last_failure"], view["last_failure"]);
}

TEST(Views, TheNewestProgressIsKeptWhileItsWorkRunsAndAGameExitIsAChange) {
    FeedRig rig;
    // The flag is set by hand before the events are sent, because progress is kept only while its
    // work is marked as running.
    rig.state.preparing = true;
    rig.feed.emit("prepare-progress", {{"done", 5}, {"total", 10}, {"file", "a.bin"}, {"phase", "extract"}});
    rig.feed.emit("prepare-progress", {{"done", 7}, {"total", 10}, {"file", "b.bin"}, {"phase", "extract"}});
    rig.state.building->store(true);
    // Log lines arrive in batches. The last progress line of a batch is kept, here the one at 20,
    // and neither the plain line after it nor a batch without progress replaces it.
    rig.feed.emit(
        "runtime-build-log",
        Json::array({{{"line", "@progress|10|Reading"}}, {{"line", "@progress|20|Compiling"}}, {{"line", "plain"}}}));
    rig.feed.emit("runtime-build-log", Json::array({{{"line", "only output"}}}));
    Json view = rig.view();
    EXPECT_EQ(view["prepare_progress"]["file"], "b.bin");
    EXPECT_EQ(view["build_progress"], "@progress|20|Compiling");
    // Every event still reaches the listeners unchanged.
    EXPECT_EQ(rig.recorded.events().size(), 4u);

    // Nothing is kept for work that is not running.
    rig.state.preparing = false;
    rig.state.building->store(false);
    // Both flags are already cleared here. Ending the steps drops the kept progress, and the late
    // event that follows must not bring it back.
    step_ended(rig.state, rig.feed, Step::prepare, {});
    step_ended(rig.state, rig.feed, Step::build, {});
    rig.feed.emit("prepare-progress", {{"done", 1}, {"total", 10}, {"file", "late"}, {"phase", "extract"}});
    view = rig.view();
    EXPECT_TRUE(view["prepare_progress"].is_null());
    EXPECT_TRUE(view["build_progress"].is_null());

    // Counted just before the exit, so earlier announcements do not affect the result.
    auto before = rig.announced().size();
    rig.feed.emit("game-exit", 0);
    auto events = rig.recorded.events();
    // Guards the index below: the size is unsigned, so subtracting 2 from a shorter list would
    // wrap round.
    ASSERT_GE(events.size(), 2u);
    // The exit event goes out first and the announcement follows it.
    EXPECT_EQ(events[events.size() - 2].first, "game-exit");
    EXPECT_EQ(events.back().first, "state-changed");
    EXPECT_EQ(rig.announced().size(), before + 1);
}

}  // namespace
}  // namespace quarn::app

namespace quarn::app {
namespace {

// The count a view passes back is the number of lines ever appended, not a position in the list,
// so it stays valid when lines are cleared or dropped.
TEST(Views, TheLogsAfterACountStayAfterItThroughALaunchsClearAndDroppedLines) {
    FeedRig rig;
    auto after = [&](Json n) {
        auto r = rig.call("get_logs", {{"after", std::move(n)}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? std::get<Json>(*r) : Json();
    };
    auto& log = *rig.state.game_log;
    for (int i = 1; i <= 5; ++i) output::append_to_log(log, "old " + std::to_string(i));
    // Five lines were appended and the view has seen three, so it gets the last two and the new
    // total.
    EXPECT_EQ(after(3), (Json{{"lines", {"old 4", "old 5"}}, {"appended", 5}}));
    {
        std::lock_guard lock(log.mutex);  // what a launch does before the game starts
        log.lines.clear();
    }
    output::append_to_log(log, "new 1");
    // Clearing does not reset the total: the new line is the sixth, so a view that had seen five
    // gets just that one.
    EXPECT_EQ(after(5), (Json{{"lines", {"new 1"}}, {"appended", 6}}));
    EXPECT_EQ(after(0)["lines"], Json({"new 1"}));
    // A count beyond the total gives an empty list, not an error.
    EXPECT_EQ(after(100)["lines"], Json::array());
    for (std::size_t i = 0; i < output::k_log_capacity + 10; ++i) output::append_to_log(log, "flood");
    EXPECT_EQ(after(0)["lines"].size(), output::k_log_capacity);
    // The total is now 6 + capacity + 10, so a view that has seen 6 + capacity still lacks the
    // last 10, all of which the full log holds.
    EXPECT_EQ(after(6 + output::k_log_capacity)["lines"].size(), 10u);
    // Without `after` the answer is the plain list, as before.
    EXPECT_TRUE(std::get<Json>(*rig.call("get_logs")).is_array());
    // Counts are unsigned, so a negative one is refused with an error and not treated as zero.
    auto refused = rig.call("get_logs", {{"after", -1}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `after` for command `get_logs`: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace quarn::app
