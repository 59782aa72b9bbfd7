// The gamepad scan and capture rules on virtual controllers of the real gamepad library, one scan at
// a time on the test's own thread.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controls/gamepads.h"
#include "support/environment.h"

namespace quarn::controls {
namespace {

using platform::PadButton;
using platform::PadPower;

// Raw virtual trigger values for a fraction of travel: the library maps -32768..32767 onto 0..32767.
int trigger_raw(double travel) { return static_cast<int>(std::lround(travel * 65535.0 - 32768.0)); }

// Rig that owns the scanner together with the one pad list and one capture slot which every scan
// feeds. A test changes a virtual pad with set or axis and then calls scan; until that call
// neither the list nor the capture has seen the change.
struct VirtualPads {
    VirtualPads() {
        auto opened = platform::GamepadDevices::open();
        if (!opened) ADD_FAILURE() << opened.error();
        scanner.emplace(std::move(*opened));
        // Keeps real controllers on the machine running the tests out of the list, where they
        // would shift the slots and add presses.
        scanner->devices().set_virtual_only(true);
    }
    // Gives the id that the other helpers take. A failed attach is recorded as a test failure and
    // yields 0, so the test body carries on.
    std::uint64_t attach(const std::string& name, std::uint16_t vendor = 0, std::uint16_t product = 0) {
        auto pad = scanner->devices().attach_virtual(name, vendor, product);
        EXPECT_TRUE(pad.has_value()) << (pad ? "" : pad.error());
        return pad ? pad->id : 0;
    }
    void set(std::uint64_t id, PadButton button, bool down) {
        auto done = scanner->devices().set_virtual_button(id, button, down);
        EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    }
    // Takes the raw axis index and raw value: in these tests 0 to 3 are the sticks (LX, LY, RX,
    // RY), 4 is the left trigger and 5 the right.
    void axis(std::uint64_t id, int which, int value) {
        auto done = scanner->devices().set_virtual_axis(id, which, value);
        EXPECT_TRUE(done.has_value()) << (done ? "" : done.error());
    }
    // One scan updates the list and the capture together, so a press can be checked in the
    // returned copy and through poll_capture without scanning again.
    std::vector<GamepadInfo> scan() {
        scanner->scan(pads, capture);
        return pads.copy();
    }
    // Optional because the scanner can only be built in the constructor body, once the devices
    // have been opened.
    std::optional<PadScanner> scanner;
    PadList pads;
    CaptureSlot capture;
};

// Returns the names in list order and checks on the way that slots run 0, 1, 2 without gaps:
// out.size() is the index of the pad about to be added.
std::vector<std::string> names_by_slot(const std::vector<GamepadInfo>& list) {
    std::vector<std::string> out;
    for (const auto& pad : list) {
        EXPECT_EQ(pad.slot, out.size());
        out.push_back(pad.name);
    }
    return out;
}

TEST(Gamepads, NothingConnectedListsNothingAndNeverCaptures) {
    VirtualPads rig;
    EXPECT_TRUE(rig.scan().empty());
    EXPECT_EQ(list_gamepads(rig.pads), nlohmann::ordered_json::array());
    begin_capture(rig.capture);
    for (int i = 0; i < 5; ++i) {
        rig.scan();
        EXPECT_EQ(poll_capture(rig.capture), std::nullopt);
    }
    // With no pad in the list, player one falls back to the keyboard family.
    EXPECT_EQ(player_one_family(rig.pads), PadFamily::Keyboard);
}

TEST(Gamepads, ASnapshotHasEveryFieldWithFourAxesUpPositive) {
    VirtualPads rig;
    auto id = rig.attach("Test Pad", 0x045e, 0x028e);
    rig.axis(id, 1, -32768);  // left stick pushed fully up, as a device reports it
    // 16384 is about half of 32767, hence the 0.5 expected for RX below, with a small tolerance
    // for the scaling.
    rig.axis(id, 2, 16384);
    rig.set(id, PadButton::DpadLeft, true);
    rig.set(id, PadButton::South, true);
    rig.scan();
    auto list = rig.scan();
    ASSERT_EQ(list.size(), 1u);
    auto json = list_gamepads(rig.pads)[0];
    EXPECT_EQ(json["id"], id);
    EXPECT_EQ(json["slot"], 0);
    EXPECT_EQ(json["name"], "Test Pad");
    EXPECT_EQ(json["mapped"], true);
    EXPECT_EQ(json["power"], "Unknown");
    // DpadLeft was pressed first, yet South is listed first: buttons come out in table order, not
    // in the order they went down.
    EXPECT_EQ(json["buttons"], nlohmann::ordered_json::parse(R"(["South","DpadLeft"])"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    // The ordered JSON type keeps insertion order, so this pins the order of the fields as well as
    // their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "slot", "name", "mapped", "power", "buttons", "axes", "family"}));
    EXPECT_EQ(json["family"], "generic");
    ASSERT_EQ(json["axes"].size(), 4u);
    EXPECT_EQ(json["axes"][0], nlohmann::ordered_json::parse(R"(["LX",0.0])"));
    EXPECT_EQ(json["axes"][1][0], "LY");
    // The raw value was -32768, so the vertical axis has its sign flipped on the way to the list.
    EXPECT_FLOAT_EQ(json["axes"][1][1].get<float>(), 1.0f);
    EXPECT_EQ(json["axes"][2][0], "RX");
    EXPECT_NEAR(json["axes"][2][1].get<float>(), 0.5f, 0.001f);
    EXPECT_EQ(json["axes"][3], nlohmann::ordered_json::parse(R"(["RY",0.0])"));
}

TEST(Gamepads, AHeldButtonIsCaughtOnlyAfterItIsPressedAgain) {
    VirtualPads rig;
    auto id = rig.attach("Pad");
    rig.set(id, PadButton::South, true);
    // This scan sees South down before the capture begins, so in the next scan South is a held
    // button and not a new press.
    rig.scan();
    begin_capture(rig.capture);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), std::nullopt);
    // South is still held here, so East is the only button that changes from up to down in the
    // next scan.
    rig.set(id, PadButton::East, true);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), "East");
    EXPECT_EQ(poll_capture(rig.capture), std::nullopt);  // a catch is handed out once

    begin_capture(rig.capture);
    rig.set(id, PadButton::South, false);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), std::nullopt);  // a release is no press
    rig.set(id, PadButton::South, true);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), "South");
}

TEST(Gamepads, PressesInOneScanAreRankedBySlotThenTableOrder) {
    VirtualPads rig;
    auto first = rig.attach("First");
    auto second = rig.attach("Second");
    rig.scan();
    begin_capture(rig.capture);
    // The second pad is set first on purpose, as the order of these calls must not decide the
    // winner.
    rig.set(second, PadButton::South, true);
    rig.set(first, PadButton::DpadUp, true);
    rig.set(first, PadButton::East, true);
    rig.scan();
    // Slot 0 beats the South pressed in slot 1, and within slot 0 East stands before DpadUp in the
    // table.
    EXPECT_EQ(poll_capture(rig.capture), "East");

    begin_capture(rig.capture);
    // The buttons from the first round are still held and no longer count, which leaves West and
    // Start on the second pad; West comes first in the table.
    rig.set(second, PadButton::Start, true);
    rig.set(second, PadButton::West, true);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), "West");
}

TEST(Gamepads, CancelAndBeginDiscardAnUncollectedCatch) {
    VirtualPads rig;
    auto id = rig.attach("Pad");
    rig.scan();
    begin_capture(rig.capture);
    rig.set(id, PadButton::North, true);
    // This scan catches North, but nothing polls for it, so the cancel that follows has a finished
    // catch to discard.
    rig.scan();
    cancel_capture(rig.capture);
    EXPECT_EQ(poll_capture(rig.capture), std::nullopt);
    // North has to be seen up once before it can count as a new press, which makes the last check
    // a test of the cancelled capture and not of a held button.
    rig.set(id, PadButton::North, false);
    rig.scan();
    rig.set(id, PadButton::North, true);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), std::nullopt);  // nothing is caught after a cancel
}

TEST(Gamepads, SlotsFollowConnectionOrderAndCloseUpWhenOneLeaves) {
    VirtualPads rig;
    auto first = rig.attach("Alpha Pad");
    rig.attach("Beta Pad");
    EXPECT_EQ(names_by_slot(rig.scan()), (std::vector<std::string>{"Alpha Pad", "Beta Pad"}));
    ASSERT_TRUE(rig.scanner->devices().detach_virtual(first).has_value());
    // Beta Pad moves from slot 1 to slot 0, and a pad attached later goes to the end of the list.
    EXPECT_EQ(names_by_slot(rig.scan()), (std::vector<std::string>{"Beta Pad"}));
    rig.attach("Gamma Pad");
    EXPECT_EQ(names_by_slot(rig.scan()), (std::vector<std::string>{"Beta Pad", "Gamma Pad"}));
    // Beta Pad now leads, and its name matches no family word; a generic pad is given the Xbox
    // prompts.
    EXPECT_EQ(player_one_family(rig.pads), PadFamily::Xbox);
}

TEST(Gamepads, AControllerUnpluggedWhileHeldLeavesTheListAndTheCaptureWaiting) {
    VirtualPads rig;
    auto id = rig.attach("Pad");
    rig.scan();
    begin_capture(rig.capture);
    ASSERT_TRUE(rig.scanner->devices().detach_virtual(id).has_value());
    EXPECT_TRUE(rig.scan().empty());
    EXPECT_EQ(poll_capture(rig.capture), std::nullopt);
    // The next controller's first press completes the capture still waiting.
    auto next = rig.attach("Next Pad");
    // Lets the scanner see the new pad with Guide up, so that the next scan finds a change from up
    // to down.
    rig.scan();
    rig.set(next, PadButton::Guide, true);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), "Guide");
}

TEST(Gamepads, TriggersPressFromThreeQuartersAndReleaseBelowSixtyFivePercent) {
    VirtualPads rig;
    auto id = rig.attach("Pad");
    struct Step {
        double travel;
        bool down;
    };
    // The order of the rows matters, because the state between the two limits depends on what came
    // before: 0.70 is down after 0.76 but up after 0.64. Ending on 0.0 leaves each trigger
    // released.
    const std::vector<Step> steps = {{0.0, false},  {0.74, false}, {0.76, true},  {0.70, true}, {0.66, true},
                                     {0.64, false}, {0.70, false}, {0.74, false}, {1.0, true},  {0.0, false}};
    for (int axis : {4, 5}) {
        const char* name = axis == 4 ? "LeftTrigger" : "RightTrigger";
        for (const auto& step : steps) {
            // For example, travel 0.76 becomes raw 17039 and 0.64 becomes raw 9174.
            rig.axis(id, axis, trigger_raw(step.travel));
            auto list = rig.scan();
            ASSERT_EQ(list.size(), 1u);
            bool down = std::find(list[0].buttons.begin(), list[0].buttons.end(), name) != list[0].buttons.end();
            EXPECT_EQ(down, step.down) << name << " at " << step.travel;
        }
    }
    // The last step left the right trigger released, so pulling it to 0.9 is a new press and is
    // caught under the trigger's name.
    begin_capture(rig.capture);
    rig.axis(id, 5, trigger_raw(0.9));
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), "RightTrigger");
}

TEST(Gamepads, StickMovementIsNeverCaught) {
    VirtualPads rig;
    auto id = rig.attach("Pad");
    rig.scan();
    begin_capture(rig.capture);
    // Pushes all four stick axes to full travel. Axes 4 and 5 are left out because triggers do
    // count as presses.
    for (int axis = 0; axis < 4; ++axis) rig.axis(id, axis, 32767);
    rig.scan();
    EXPECT_EQ(poll_capture(rig.capture), std::nullopt);
}

TEST(Gamepads, PowerStatesAreWrittenAsText) {
    using Kind = PadPower::Kind;
    // The percentage is written only while charging or discharging; a charged pad drops its 100.
    const std::vector<std::pair<PadPower, std::string>> rows = {
        {{Kind::Unknown, 0}, "Unknown"},      {{Kind::Wired, 0}, "Wired"},
        {{Kind::Charged, 100}, "Charged"},    {{Kind::Discharging, 80}, "Discharging(80)"},
        {{Kind::Charging, 5}, "Charging(5)"},
    };
    for (const auto& [power, text] : rows) EXPECT_EQ(power_text(power), text);

    VirtualPads rig;
    auto id = rig.attach("Pad");
    ASSERT_TRUE(rig.scanner->devices().set_virtual_power(id, {Kind::Discharging, 80}).has_value());
    EXPECT_EQ(rig.scan()[0].power, "Discharging(80)");
}

TEST(Gamepads, FamilyRuleLooksForItsWordsInTheLowerCasedNameXboxFirst) {
    struct Row {
        std::string name;
        PadFamily family;
        PadFamily prompts;
    };
    // "Wireless Controller" alone means PlayStation, so "Xbox Wireless Controller" comes out right
    // only if the Xbox words are tried first. The third column is the family whose prompts are
    // shown: Nintendo and generic pads, and an empty name, fall back to Xbox.
    const std::vector<Row> rows = {
        {"Wireless Controller", PadFamily::PlayStation, PadFamily::PlayStation},
        {"DualSense Wireless Controller", PadFamily::PlayStation, PadFamily::PlayStation},
        {"Xbox Wireless Controller", PadFamily::Xbox, PadFamily::Xbox},  // an Xbox pad over Bluetooth
        {"XInput Controller", PadFamily::Xbox, PadFamily::Xbox},
        {"Generic X-Box pad", PadFamily::Xbox, PadFamily::Xbox},
        {"PS4 Controller", PadFamily::PlayStation, PadFamily::PlayStation},
        {"Sony PLAYSTATION(R)3 Controller", PadFamily::PlayStation, PadFamily::PlayStation},
        {"DUALSHOCK 4", PadFamily::PlayStation, PadFamily::PlayStation},
        {"Pro Controller", PadFamily::Nintendo, PadFamily::Xbox},
        {"Nintendo Switch Joy-Con (L)", PadFamily::Nintendo, PadFamily::Xbox},
        {"Xbox 360 Controller", PadFamily::Xbox, PadFamily::Xbox},
        {"Generic USB Pad", PadFamily::Generic, PadFamily::Xbox},
        {"", PadFamily::Generic, PadFamily::Xbox},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(pad_family(row.name), row.family) << row.name;
        EXPECT_EQ(prompt_family(pad_family(row.name)), row.prompts) << row.name;
    }
}

TEST(Gamepads, PlayerOneIsTheControllerInSlotZero) {
    VirtualPads rig;
    rig.attach("DualSense Wireless Controller");
    rig.attach("Xbox 360 Controller");
    rig.scan();
    // The Xbox pad in slot 1 has no say; the family comes from the first pad alone.
    EXPECT_EQ(player_one_family(rig.pads), PadFamily::PlayStation);
}

// SDL_GAMECONTROLLERCONFIG is read when the library starts, so the mapping names the device's
// identifier learnt from a first start.
TEST(Gamepads, AMappingFromTheEnvironmentTakesEffect) {
    // Declared outside the block so that it outlives the first rig, which must be gone before the
    // variable is set.
    std::string guid;
    {
        VirtualPads probe;
        auto pad = probe.scanner->devices().attach_virtual("Swap Pad", 0x1234, 0x5678);
        ASSERT_TRUE(pad.has_value());
        guid = pad->guid;
    }
    // Only a and b are crossed: raw button 0, pressed below as South, is bound to b and so is
    // reported as East. The other buttons keep their straight order.
    std::string mapping = guid +
                          ",Swapped Pad,a:b1,b:b0,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                          "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,"
                          "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";
    testsupport::set_env("SDL_GAMECONTROLLERCONFIG", mapping);
    {
        VirtualPads rig;
        // Uses the same name, vendor and product as the probe, so that the device gets the
        // identifier the mapping was written for.
        auto id = rig.attach("Swap Pad", 0x1234, 0x5678);
        rig.set(id, PadButton::South, true);  // the raw button the built-in virtual layout calls South
        rig.scan();
        auto list = rig.scan();
        ASSERT_EQ(list.size(), 1u);
        // The name comes from the mapping and replaces the one given at attach, which shows that
        // the mapping was matched.
        EXPECT_EQ(list[0].name, "Swapped Pad");
        EXPECT_EQ(list[0].buttons, std::vector<std::string>{"East"});
    }
    // The environment belongs to the whole process, so the mapping is removed before other tests
    // start the library.
    testsupport::unset_env("SDL_GAMECONTROLLERCONFIG");
}

}  // namespace
}  // namespace quarn::controls
