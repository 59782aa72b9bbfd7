// The watcher thread itself: test actions run between its scans, and a press shows within two scans.
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "controls/gamepads.h"
#include "controls/pad_presses.h"
#include "support/recording_events.h"

namespace quarn::controls {
namespace {

using Json = nlohmann::ordered_json;

// Checks an action on the test's thread, then hands it to the watcher and waits for its answer. A
// refusal at either step fails the test and gives null.
Json run(GamepadShared& shared, const Json& args) {
    auto action = pad_test_action(args);
    EXPECT_TRUE(action.has_value()) << (action ? "" : action.error());
    if (!action) return nullptr;
    auto answer = shared.tests->run(std::move(*action));
    EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error());
    return answer ? *answer : Json(nullptr);
}

// Records the presses the watcher sends; taken as "button", or "button+" for a repeat.
class Recorded final : public testsupport::RecordingEvents {
public:
    // Hides the base method of the same name, so the call inside needs its qualifier; without it
    // the method would call itself. The tests count on each call giving what has come since the
    // one before.
    std::vector<std::string> take() {
        std::vector<std::string> seen;
        for (const auto& [event, payload] : RecordingEvents::take()) {
            EXPECT_EQ(event, "gamepad-input");
            seen.push_back(payload["button"].get<std::string>() + (payload["repeat"].get<bool>() ? "+" : ""));
        }
        return seen;
    }
};

// The watcher thread changes the counter, so it is read under the mutex. The lock ends with this
// function and is not held while a test waits for further scans.
std::uint64_t scans(GamepadShared& shared) {
    std::lock_guard lock(shared.pads->mutex);
    return shared.pads->scans;
}

// Waits for the next scan and answers the list it published.
std::vector<GamepadInfo> next_scan(GamepadShared& shared) {
    // Asking for one more than the present count keeps scans that are already published from
    // ending the wait. The copy is made after the wait, so it may come from a later scan still.
    EXPECT_TRUE(shared.pads->wait_for_scans(scans(shared) + 1, std::chrono::seconds(2)));
    return shared.pads->copy();
}

TEST(Watcher, APressIsListedWithinTwoScans) {
    GamepadShared shared = start_gamepad_watcher(true);
    // Makes sure the thread is running before a pad is attached, with more time than the later
    // waits get.
    ASSERT_TRUE(shared.pads->wait_for_scans(1, std::chrono::seconds(5)));
    Recorded presses;
    shared.presses->attach(presses);
    Json pad = run(shared, {{"action", "attach"}, {"name", "Watched Pad"}});
    auto id = pad["id"].get<std::uint64_t>();
    EXPECT_EQ(next_scan(shared).size(), 1u);

    // Read before the press is sent, so a scan that is already under way counts against the limit.
    // With 100 here, the press must be listed by scan 102.
    std::uint64_t before = scans(shared);
    run(shared, {{"action", "press"}, {"id", id}, {"button", "North"}});
    std::uint64_t seen_at = 0;
    // Looks further than the two scans allowed, so a late press is reported with its distance
    // instead of as one that did not come.
    for (std::uint64_t want = before + 1; want <= before + 10; ++want) {
        ASSERT_TRUE(shared.pads->wait_for_scans(want, std::chrono::seconds(2)));
        // The list and the counter are read under one lock. With two separate locks a scan could
        // come between them and seen_at would belong to another list.
        std::lock_guard lock(shared.pads->mutex);
        const auto& list = shared.pads->pads;
        if (!list.empty() && list[0].buttons == std::vector<std::string>{"North"}) {
            seen_at = shared.pads->scans;  // the scan that published this list
            break;
        }
    }
    ASSERT_NE(seen_at, 0u) << "the press never showed";
    EXPECT_LE(seen_at - before, 2u);
    // The navigation heard it once; holding it on brings repeats.
    std::this_thread::sleep_for(PressTracker::k_repeat_delay + 2 * PressTracker::k_repeat_every);
    // The sleep measures time, not scans. One more scan lets the watcher act on what fell due
    // meanwhile.
    next_scan(shared);
    auto heard = presses.take();
    // The press and at least one repeat. The exact number depends on when the scans fall, so it is
    // left open.
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0], "North");
    for (std::size_t i = 1; i < heard.size(); ++i) EXPECT_EQ(heard[i], "North+");

    // North is still held when the capture begins. It is no new press, so the capture has to wait
    // for Start.
    begin_capture(*shared.capture);
    run(shared, {{"action", "release"}, {"id", id}, {"button", "North"}});
    run(shared, {{"action", "press"}, {"id", id}, {"button", "Start"}});
    std::optional<std::string> caught;
    // The capture has nothing to give until a scan has seen the press, so it is asked once per
    // scan, for at most 200 scans.
    for (int i = 0; i < 200 && !caught; ++i) {
        next_scan(shared);
        caught = poll_capture(*shared.capture);
    }
    EXPECT_EQ(caught, "Start");
    // The press a capture waited for is the capture's alone, and so are its repeats.
    std::this_thread::sleep_for(PressTracker::k_repeat_delay + 2 * PressTracker::k_repeat_every);
    next_scan(shared);
    // North may have repeated between the last take and its release, so its repeats are allowed
    // here; a Start in any form is not.
    for (const auto& heard_now : presses.take()) EXPECT_EQ(heard_now, "North+") << "only North's last repeats";
    run(shared, {{"action", "release"}, {"id", id}, {"button", "Start"}});
    // A scan has to see the button up. If release and press fell between the same two scans, Start
    // would look held on and stay silent.
    next_scan(shared);
    run(shared, {{"action", "press"}, {"id", id}, {"button", "Start"}});
    next_scan(shared);
    // A press may take two scans to be listed, so the second wait is needed before the presses are
    // taken.
    next_scan(shared);
    EXPECT_EQ(presses.take(), std::vector<std::string>{"Start"});

    run(shared, {{"action", "detach"}, {"id", id}});
    EXPECT_TRUE(next_scan(shared).empty());
}

// The actions are built but not run, so no watcher is started: the refusal has to come from
// pad_test_action itself.
TEST(Watcher, TestActionsAreCheckedBeforeTheyReachTheLibrary) {
    const std::vector<Json> rows = {
        Json::object(),
        {{"action", "jump"}, {"id", 1}},
        {{"action", "press"}, {"button", "South"}},
        {{"action", "press"}, {"id", 1}, {"button", "LeftTrigger"}},  // triggers are axes
        {{"action", "axis"}, {"id", 1}, {"axis", 4}},
    };
    for (const auto& row : rows) EXPECT_FALSE(pad_test_action(row).has_value()) << row.dump();
}

}  // namespace
}  // namespace quarn::controls
