// The press and repeat rule for the launcher's controller navigation.
#include "controls/pad_presses.h"

#include <algorithm>
#include <cmath>

namespace quarn::controls {
namespace {

// Compares each controller scan with the one before it to find inputs that have just gone down or
// are due a repeat. The stick is first reduced to at most one direction, which then joins the
// pad's buttons and follows the same rule. The tracker carries held inputs and stick directions
// from scan to scan, so scans must arrive in time order. The resulting presses go to the feed,
// which turns them into page events.
float axis_value(const GamepadInfo& pad, std::size_t index) { return pad.axes[index].second; }

// The stick's direction with hysteresis: the strongest direction past the press threshold, else the
// direction already held while it stays past the release threshold, so a stick resting near the
// edge does not chatter.
std::string stick_direction(const GamepadInfo& pad, const std::string& held) {
    float x = axis_value(pad, 0);
    float y = axis_value(pad, 1);  // up positive
    const std::pair<const char*, float> pulls[] = {
        {k_stick_up, y}, {k_stick_down, -y}, {k_stick_left, -x}, {k_stick_right, x}};
    // A tie goes to the earlier entry: x and y both at 0.7 give up, not right.
    const auto* strongest = std::max_element(std::begin(pulls), std::end(pulls),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
    if (strongest->second >= PressTracker::k_stick_press) return strongest->first;
    for (const auto& [direction, pull] : pulls) {
        // With right held, x at 0.4 keeps it and x at 0.3 lets it go. From rest, 0.4 gives no
        // direction at all.
        if (held == direction && pull >= PressTracker::k_stick_release) return held;
    }
    return {};
}

}  // namespace

nlohmann::ordered_json press_json(const PadPress& press) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["slot"] = press.slot;
    out["name"] = press.name;
    out["button"] = press.button;
    out["press"] = press.press;
    out["repeat"] = press.repeat;
    out["family"] = family_name(pad_family(press.name));
    return out;
}

std::vector<PadPress> PressTracker::step(const std::vector<GamepadInfo>& pads, Clock::time_point now, bool swallow) {
    std::vector<PadPress> out;
    std::map<std::pair<std::uint64_t, std::string>, Held> held;
    std::map<std::uint64_t, std::string> sticks;
    for (const auto& pad : pads) {
        std::vector<std::string> down = pad.buttons;
        auto previous = m_stick.find(pad.id);
        std::string direction = stick_direction(pad, previous != m_stick.end() ? previous->second : std::string());
        if (!direction.empty()) {
            down.push_back(direction);
            sticks[pad.id] = direction;
        }
        for (const auto& button : down) {
            auto key = std::make_pair(pad.id, button);
            auto was = m_held.find(key);
            if (was == m_held.end()) {
                Held fresh;
                if (!swallow) {
                    // Counting up before use makes the first press 1, which leaves 0 free to mark
                    // a swallowed input. Such an input stays silent until it is released and
                    // pressed again, even once `swallow` is off.
                    fresh.press = ++m_last_press;
                    fresh.next_repeat = now + k_repeat_delay;
                    out.push_back(PadPress{pad.slot, pad.name, button, fresh.press, false});
                }
                held[key] = fresh;
                continue;
            }
            Held kept = was->second;
            if (kept.press != 0 && now >= kept.next_repeat) {
                // A late scan gives one repeat, not a burst to catch up.
                kept.next_repeat += k_repeat_every;
                // For a repeat due at 400 ms, a scan at 405 sets the next to 510, keeping the
                // pace. A scan at 700 finds 510 already past and sets 810.
                if (kept.next_repeat <= now) kept.next_repeat = now + k_repeat_every;
                out.push_back(PadPress{pad.slot, pad.name, button, kept.press, true});
            }
            held[key] = kept;
        }
    }
    // The new maps hold just what this scan saw, so a released input or a vanished pad is
    // forgotten and its next appearance counts as a fresh press.
    m_held = std::move(held);
    m_stick = std::move(sticks);
    return out;
}

void PressFeed::send(const std::vector<PadPress>& presses) {
    // Loaded once, so the null check and the calls use the same pointer even if attach runs
    // meanwhile. Without a sink the presses are dropped, not queued.
    EventSink* sink = m_sink.load();
    if (!sink) return;
    for (const auto& press : presses) sink->emit("gamepad-input", press_json(press));
}

}  // namespace quarn::controls
