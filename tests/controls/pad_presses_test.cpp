// The press and repeat rule of the controller navigation, on hand-made scans with a hand-set clock.
#include <gtest/gtest.h>

#include "controls/pad_presses.h"

namespace quarn::controls {
namespace {

using Clock = PressTracker::Clock;
using namespace std::chrono_literals;

GamepadInfo pad(std::uint64_t id, std::uint64_t slot, std::vector<std::string> buttons, float lx = 0, float ly = 0) {
    GamepadInfo info;
    info.id = id;
    info.slot = slot;
    info.name = "Pad " + std::to_string(id);
    info.buttons = std::move(buttons);
    info.axes = {{{"LX", lx}, {"LY", ly}, {"RX", 0.0f}, {"RY", 0.0f}}};
    return info;
}

// "button:press[r]" per press, to compare a scan's output at a glance.
std::vector<std::string> seen(const std::vector<PadPress>& presses) {
    std::vector<std::string> out;
    for (const auto& p : presses) out.push_back(p.button + ":" + std::to_string(p.press) + (p.repeat ? "r" : ""));
    return out;
}

using V = std::vector<std::string>;

TEST(PadPresses, APressIsReportedOnceThenRepeatsAtAnEvenPaceWhileHeld) {
    PressTracker t;
    auto t0 = Clock::now();
    EXPECT_EQ(seen(t.step({pad(7, 0, {})}, t0, false)), V{});
    auto first = t.step({pad(7, 0, {"DpadDown"})}, t0 + 16ms, false);
    EXPECT_EQ(seen(first), V{"DpadDown:1"});
    EXPECT_EQ(first[0].slot, 0u);
    EXPECT_EQ(first[0].name, "Pad 7");
    EXPECT_EQ(seen(t.step({pad(7, 0, {"DpadDown"})}, t0 + 400ms, false)), V{});
    EXPECT_EQ(seen(t.step({pad(7, 0, {"DpadDown"})}, t0 + 416ms, false)), V{"DpadDown:1r"});
    EXPECT_EQ(seen(t.step({pad(7, 0, {"DpadDown"})}, t0 + 500ms, false)), V{});
    EXPECT_EQ(seen(t.step({pad(7, 0, {"DpadDown"})}, t0 + 530ms, false)), V{"DpadDown:1r"});
    // A scan that comes very late gives one repeat, not a burst.
    EXPECT_EQ(seen(t.step({pad(7, 0, {"DpadDown"})}, t0 + 2000ms, false)), V{"DpadDown:1r"});
    EXPECT_EQ(seen(t.step({pad(7, 0, {"DpadDown"})}, t0 + 2016ms, false)), V{});
    // Released and pressed again: a new press with a new number.
    EXPECT_EQ(seen(t.step({pad(7, 0, {})}, t0 + 2032ms, false)), V{});
    EXPECT_EQ(seen(t.step({pad(7, 0, {"DpadDown", "South"})}, t0 + 2048ms, false)), V({"DpadDown:2", "South:3"}));
}

TEST(PadPresses, TheSameButtonOnTwoControllersIsTwoPresses) {
    PressTracker t;
    auto t0 = Clock::now();
    auto out = t.step({pad(1, 0, {"South"}), pad(2, 1, {"South"})}, t0, false);
    ASSERT_EQ(seen(out), V({"South:1", "South:2"}));
    EXPECT_EQ(out[1].slot, 1u);
    // The first controller leaves: the second keeps its press although its slot changed.
    EXPECT_EQ(seen(t.step({pad(2, 0, {"South"})}, t0 + 16ms, false)), V{});
}

TEST(PadPresses, ASwallowedPressStaysSilentUntilReleasedRepeatsIncluded) {
    PressTracker t;
    auto t0 = Clock::now();
    EXPECT_EQ(seen(t.step({pad(1, 0, {"North"})}, t0, true)), V{});
    // The capture has ended, but the button caught by it is still held: no press and no repeats.
    EXPECT_EQ(seen(t.step({pad(1, 0, {"North"})}, t0 + 16ms, false)), V{});
    EXPECT_EQ(seen(t.step({pad(1, 0, {"North"})}, t0 + 1000ms, false)), V{});
    EXPECT_EQ(seen(t.step({pad(1, 0, {})}, t0 + 1016ms, false)), V{});
    EXPECT_EQ(seen(t.step({pad(1, 0, {"North"})}, t0 + 1032ms, false)), V{"North:1"});
    // A button held before a capture began keeps repeating: it is no new press.
    EXPECT_EQ(seen(t.step({pad(1, 0, {"North"})}, t0 + 1500ms, true)), V{"North:1r"});
}

struct StickCase {
    const char* what;
    std::vector<std::pair<float, float>> moves;  // LX, LY per scan, up positive
    V expected;                                  // every press over all scans
};

class StickDirections : public ::testing::TestWithParam<StickCase> {};

TEST_P(StickDirections, AreReportedLikeButtons) {
    PressTracker t;
    auto now = Clock::now();
    V all;
    for (auto [x, y] : GetParam().moves) {
        for (const auto& s : seen(t.step({pad(1, 0, {}, x, y)}, now, false))) all.push_back(s);
        now += 16ms;
    }
    EXPECT_EQ(all, GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    PadPresses, StickDirections,
    ::testing::Values(StickCase{"up is positive", {{0, 0}, {0, 0.9f}}, {"LeftStickUp:1"}},
                      StickCase{"below the threshold is nothing", {{0.45f, -0.45f}, {0.49f, 0}}, {}},
                      StickCase{"the stronger axis wins a diagonal", {{-0.8f, -0.6f}}, {"LeftStickLeft:1"}},
                      StickCase{"resting between the thresholds does not chatter",
                                {{0.6f, 0}, {0.4f, 0}, {0.55f, 0}, {0.36f, 0}, {0.3f, 0}, {0.6f, 0}},
                                {"LeftStickRight:1", "LeftStickRight:2"}},
                      StickCase{"rolling to another direction is a new press",
                                {{0, -0.9f}, {0.7f, -0.5f}},
                                {"LeftStickDown:1", "LeftStickRight:2"}}));

}  // namespace
}  // namespace quarn::controls
