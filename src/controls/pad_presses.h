// Presses for the launcher's own controller navigation: a button or left-stick direction going
// down, and its repeats while it stays held, read from the watcher's scans.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "controls/gamepads.h"
#include "util/events.h"

namespace quarn::controls {

// The left stick pushed past the press threshold counts as one of these four inputs, so a stick
// and a d-pad move the focus alike.
inline constexpr const char* k_stick_up = "LeftStickUp";
inline constexpr const char* k_stick_down = "LeftStickDown";
inline constexpr const char* k_stick_left = "LeftStickLeft";
inline constexpr const char* k_stick_right = "LeftStickRight";

struct PadPress {
    std::uint64_t slot = 0;
    std::string name;         // the controller's name; its family chooses the page's pictures
    std::string button;       // one of the reported buttons or a left-stick direction
    std::uint64_t press = 0;  // shared by a press and its repeats; never reused in a run
    bool repeat = false;
};

nlohmann::ordered_json press_json(const PadPress& press);

// The meaning of a press lives in the page; this only says which inputs went down and which are
// still held, at the same pace for every input. Used by the watcher thread only.
class PressTracker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto k_repeat_delay = std::chrono::milliseconds(400);
    static constexpr auto k_repeat_every = std::chrono::milliseconds(110);
    static constexpr float k_stick_press = 0.5f;
    static constexpr float k_stick_release = 0.35f;

    // One scan's list. With `swallow`, inputs that go down now are held silently, repeats
    // included: a press-to-bind capture is waiting for them.
    std::vector<PadPress> step(const std::vector<GamepadInfo>& pads, Clock::time_point now, bool swallow);

private:
    struct Held {
        std::uint64_t press = 0;  // 0: swallowed
        Clock::time_point next_repeat;
    };
    std::map<std::pair<std::uint64_t, std::string>, Held> m_held;  // by controller id and input
    std::map<std::uint64_t, std::string> m_stick;                  // each controller's stick direction
    std::uint64_t m_last_press = 0;
};

// Where the watcher sends presses: nowhere until a page bridge is attached.
class PressFeed {
public:
    void attach(EventSink& sink) { m_sink.store(&sink); }
    void send(const std::vector<PadPress>& presses);

private:
    std::atomic<EventSink*> m_sink{nullptr};
};

}  // namespace quarn::controls
