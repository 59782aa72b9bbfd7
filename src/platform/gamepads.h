// The game controllers the system sees, through the platform's gamepad library: standard-layout
// buttons and sticks, analog triggers and power state, with the library's mapping database.
// One object is used by one thread only; the library is not shared with any other.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace quarn::platform {

// The digital buttons of the standard layout, triggers excluded (they are analog).
enum class PadButton : std::uint8_t {
    South,
    East,
    West,
    North,
    LeftShoulder,
    RightShoulder,
    Back,
    Start,
    Guide,
    LeftStick,
    RightStick,
    DpadUp,
    DpadDown,
    DpadLeft,
    DpadRight,
};
inline constexpr std::size_t k_pad_button_count = 15;

struct PadPower {
    enum class Kind : std::uint8_t { Unknown, Wired, Charged, Discharging, Charging };
    Kind kind = Kind::Unknown;
    int percent = 0;  // for Discharging and Charging
    bool operator==(const PadPower&) const = default;
};

// One connected controller as last updated.
struct PadReading {
    std::uint64_t id = 0;  // the library's identifier; never reused while the library is open
    std::string name;
    PadPower power;
    std::array<bool, k_pad_button_count> buttons{};  // indexed by PadButton
    std::array<float, 4> sticks{};                   // LX, LY, RX, RY in -1..1, up positive
    std::array<float, 2> triggers{};                 // left, right in 0..1
};

class GamepadDevices {
public:
    // Starts the library with its defaults: the built-in mapping database extended by
    // SDL_GAMECONTROLLERCONFIG. Fails where the platform offers no controller interface.
    static Result<std::unique_ptr<GamepadDevices>> open();
    virtual ~GamepadDevices() = default;

    // Drains the library's pending events, which brings its view of every controller up to date,
    // and opens newly connected controllers and closes those that went away.
    virtual void update() = 0;
    // Every connected controller in the order it first connected.
    virtual std::vector<PadReading> read() = 0;

#ifdef QUARN_TESTING
    // Virtual controllers for tests, on machines without devices. With `virtual_only`, real
    // controllers are not opened at all, so a test never sees the developer's own pad.
    struct VirtualPad {
        std::uint64_t id;
        std::string guid;  // the identifier a mapping line names
    };
    virtual void set_virtual_only(bool only) = 0;
    virtual Result<VirtualPad> attach_virtual(const std::string& name, std::uint16_t vendor, std::uint16_t product) = 0;
    virtual Status detach_virtual(std::uint64_t id) = 0;
    // The raw button the library's virtual layout gives this standard button; a custom mapping
    // may read it as another.
    virtual Status set_virtual_button(std::uint64_t id, PadButton button, bool down) = 0;
    // Raw axis 0..5: LX, LY, RX, RY (down positive, as devices report), left and right trigger;
    // values -32768..32767, a trigger's -32768 being released.
    virtual Status set_virtual_axis(std::uint64_t id, int axis, int value) = 0;
    // Virtual devices have no battery; the reported power state is set here instead.
    virtual Status set_virtual_power(std::uint64_t id, PadPower power) = 0;
#endif
};

}  // namespace quarn::platform
