// The gamepad watcher, the capture rule and the gamepad commands.
#include "controls/gamepads.h"

#include "texts/texts.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "controls/pad_presses.h"
#include "util/text.h"

namespace quarn::controls {
namespace {

using Json = nlohmann::ordered_json;
using platform::PadButton;

// Where each reported row is read: a digital button, or trigger 0/1 when negative (-1 left, -2 right).
constexpr std::array<int, 17> k_row_source = {
    static_cast<int>(PadButton::South),
    static_cast<int>(PadButton::East),
    static_cast<int>(PadButton::West),
    static_cast<int>(PadButton::North),
    static_cast<int>(PadButton::LeftShoulder),
    static_cast<int>(PadButton::RightShoulder),
    -1,
    -2,
    static_cast<int>(PadButton::Back),
    static_cast<int>(PadButton::Start),
    static_cast<int>(PadButton::Guide),
    static_cast<int>(PadButton::LeftStick),
    static_cast<int>(PadButton::RightStick),
    static_cast<int>(PadButton::DpadUp),
    static_cast<int>(PadButton::DpadDown),
    static_cast<int>(PadButton::DpadLeft),
    static_cast<int>(PadButton::DpadRight),
};

// A trigger counts as a button from three quarters of its travel, and lets go only below 0.65 so a
// finger resting near the threshold does not chatter.
constexpr float k_trigger_press = 0.75f;
// Between the two thresholds the previous state decides: a reading of 0.70 keeps a held trigger
// held but does not press a released one. This value has to stay below the press threshold for
// that band to exist.
constexpr float k_trigger_release = 0.65f;

// The order is that of the reading's `sticks` array, since `scan` pairs names and values by index.
constexpr std::array<const char*, 4> k_axis_names = {"LX", "LY", "RX", "RY"};
constexpr auto k_scan_period = std::chrono::milliseconds(16);

}  // namespace

// The percentage appears only while discharging or charging, as in "Discharging(57)". A kind
// without its own case ends as "Unknown" too.
std::string power_text(const platform::PadPower& power) {
    using Kind = platform::PadPower::Kind;
    switch (power.kind) {
    case Kind::Wired: return "Wired";
    case Kind::Charged: return "Charged";
    case Kind::Discharging: return "Discharging(" + std::to_string(power.percent) + ")";
    case Kind::Charging: return "Charging(" + std::to_string(power.percent) + ")";
    case Kind::Unknown: break;
    }
    return "Unknown";
}

// Slot 0 is searched for by value because the caller's list need not start with it. With slots 2
// and 1 listed in that order, slot 2's pad decides.
PadFamily player_one_family(std::span<const PadSeen> pads) {
    if (pads.empty()) return PadFamily::Keyboard;
    auto first = std::find_if(pads.begin(), pads.end(), [](const PadSeen& p) { return p.slot == 0; });
    const PadSeen& pad = first != pads.end() ? *first : pads.front();
    return prompt_family(pad_family(pad.name));
}

// Works on a copy, so the list's mutex is held only for the copying and the scanning thread is not
// kept waiting by the family lookup.
PadFamily player_one_family(PadList& pads) {
    std::vector<PadSeen> seen;
    for (const GamepadInfo& pad : pads.copy()) seen.push_back({pad.slot, pad.name});
    return player_one_family(seen);
}

void PadScanner::scan(PadList& pads, CaptureSlot& capture) {
    m_devices->update();
    // A controller's slot is its index in these readings, so it can change when another one
    // leaves. State kept between scans therefore goes by id and not by slot.
    auto readings = m_devices->read();

    std::vector<GamepadInfo> list;
    list.reserve(readings.size());
    // Rows down on at least one controller, each once, ordered by slot and then by table row.
    // Capture goes through them in this order.
    std::vector<std::size_t> down;
    std::map<std::uint64_t, std::array<bool, 2>> triggers;
    for (std::size_t slot = 0; slot < readings.size(); ++slot) {
        const auto& r = readings[slot];
        // A controller with no earlier state starts with both triggers released, so it must reach
        // the press threshold first.
        std::array<bool, 2> held = m_triggers.contains(r.id) ? m_triggers[r.id] : std::array<bool, 2>{};
        for (std::size_t t = 0; t < 2; ++t)
            held[t] = held[t] ? r.triggers[t] >= k_trigger_release : r.triggers[t] >= k_trigger_press;
        triggers[r.id] = held;

        GamepadInfo info;
        info.id = r.id;
        info.slot = slot;
        info.name = r.name;
        info.mapped = true;
        info.power = power_text(r.power);
        for (std::size_t row = 0; row < k_reported.size(); ++row) {
            int source = k_row_source[row];
            // Negative sources map to trigger indices by -source - 1: -1 gives 0 (left) and -2
            // gives 1 (right). The array must therefore be read only after the sign is tested.
            bool pressed = source >= 0 ? r.buttons[static_cast<std::size_t>(source)] : held[-source - 1];
            if (!pressed) continue;
            info.buttons.emplace_back(k_reported[row]);
            if (std::find(down.begin(), down.end(), row) == down.end()) down.push_back(row);
        }
        for (std::size_t a = 0; a < 4; ++a) info.axes[a] = {k_axis_names[a], r.sticks[a]};
        list.push_back(std::move(info));
    }
    // Replacing the whole map drops the state of controllers missing from this scan, so it cannot
    // grow with ids that are gone.
    m_triggers = std::move(triggers);

    {
        std::lock_guard lock(capture.mutex);
        // Read before the loop below may clear `waiting`; otherwise the scan that ends a capture
        // would report that none was waiting.
        m_capture_waited = capture.waiting;
        if (capture.waiting) {
            for (std::size_t row : down) {
                // A row counts as new only if no controller had it down in the previous scan.
                // Pressing a button on one pad while another pad already holds the same one
                // captures nothing.
                if (std::find(m_previous_down.begin(), m_previous_down.end(), row) != m_previous_down.end()) continue;
                capture.captured = std::string(k_reported[row]);
                capture.waiting = false;
                break;
            }
        }
    }
    // Updated whether or not a capture is waiting, so a button already held when the capture
    // begins is not taken until it has been let go and pressed again.
    m_previous_down = std::move(down);

    {
        std::lock_guard lock(pads.mutex);
        // After the swap `list` holds the previous scan's entries, which are freed when the
        // function ends, outside the lock.
        pads.pads.swap(list);
        // Changed under the mutex that `wait_for_scans` tests it with, so a waiter cannot miss the
        // notification between its test and its sleep.
        ++pads.scans;
    }
    pads.scanned.notify_all();
}

// The thread starts inside the initializer list and reads `m_stop` at once, which works because
// `m_stop` is declared before `m_thread` and so is already initialized.
WatcherThread::WatcherThread(std::function<void(const std::atomic<bool>& stop)> body)
    : m_thread([this, body = std::move(body)] { body(m_stop); }) {}

// The join returns only when the body does, so the body has to check `stop` regularly. It must not
// run on the watcher thread itself, which cannot join itself.
WatcherThread::~WatcherThread() {
    m_stop.store(true);
    m_thread.join();
}

GamepadShared start_gamepad_watcher(bool virtual_only) {
    GamepadShared shared;
    // Set before the copy below is made, because the thread sends through its own copy of this
    // pointer.
    shared.presses = std::make_shared<PressFeed>();
    // The thread gets the pieces, not `shared`, whose thread member would then own itself.
    GamepadShared pieces = shared;
    shared.thread = std::make_shared<WatcherThread>([pieces, virtual_only](const std::atomic<bool>& stop) {
        auto devices = platform::GamepadDevices::open();
        if (!devices) {
            // Closing the queue makes later test actions fail immediately instead of waiting for
            // their timeout.
            pieces.tests->close();
            return;
        }
        PadScanner scanner(std::move(*devices));
        PressTracker presses;
#ifdef QUARN_TESTING
        scanner.devices().set_virtual_only(virtual_only);
#else
        (void)virtual_only;
#endif
        while (!stop.load()) {
            // Runs before the scan, so a virtual button pressed by a test action can show in the
            // same round.
            pieces.tests->run_pending(scanner.devices());
            scanner.scan(*pieces.pads, *pieces.capture);
            pieces.presses->send(
                presses.step(pieces.pads->copy(), PressTracker::Clock::now(), scanner.capture_waited()));
            // The pause follows the work, so a round lasts 16 ms plus the time the scan took. It
            // also bounds how long a stop request goes unnoticed while sleeping.
            std::this_thread::sleep_for(k_scan_period);
        }
        pieces.tests->close();
    });
    return shared;
}

Json gamepads_json(const std::vector<GamepadInfo>& pads) {
    Json out = Json::array();
    for (const auto& pad : pads) {
        Json item = Json::object();
        item["id"] = pad.id;
        item["slot"] = pad.slot;
        item["name"] = pad.name;
        item["mapped"] = pad.mapped;
        item["power"] = pad.power;
        item["buttons"] = pad.buttons;
        Json axes = Json::array();
        for (const auto& [name, value] : pad.axes) axes.push_back(Json::array({name, value}));
        item["axes"] = std::move(axes);
        // Added after the fields every caller knows: the page shows its caps and hints by it.
        item["family"] = family_name(pad_family(pad.name));
        out.push_back(std::move(item));
    }
    return out;
}

Json list_gamepads(PadList& pads) { return gamepads_json(pads.copy()); }

// Dropping the old answer keeps a press left over from an earlier capture from being polled as the
// result of this one.
void begin_capture(CaptureSlot& capture) {
    std::lock_guard lock(capture.mutex);
    capture.waiting = true;
    capture.captured.reset();
}

// Hands out a captured button once and empties the slot. Nullopt means either still waiting or
// nothing to collect; the two are not told apart.
std::optional<std::string> poll_capture(CaptureSlot& capture) {
    std::lock_guard lock(capture.mutex);
    return std::exchange(capture.captured, std::nullopt);
}

// Also discards a press that was captured but not yet polled.
void cancel_capture(CaptureSlot& capture) {
    std::lock_guard lock(capture.mutex);
    capture.waiting = false;
    capture.captured.reset();
}

struct PadTestQueue::Pending {
    Action action;
    std::promise<Json> answer;
};

Result<Json> PadTestQueue::run(Action action) {
    // Shared between caller and queue, so the watcher can still set the answer after the caller
    // has timed out and returned.
    auto pending = std::make_shared<Pending>();
    pending->action = std::move(action);
    auto answer = pending->answer.get_future();
    {
        std::lock_guard lock(m_mutex);
        // Tested under the lock that guards the push, so nothing can be queued after `close`.
        if (m_closed) return fail(texts::tr("The gamepad watcher is not running."));
        m_pending.push_back(pending);
    }
    // Calling this from the watcher thread would block the very loop that has to answer. A timeout
    // does not withdraw the action, which may still run later.
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
        return fail("The gamepad watcher did not take the test action.");
    Json result = answer.get();
    // An action reports failure as an object with an "error" key, which becomes a failed result
    // here; other answers pass through unchanged.
    if (result.is_object() && result.contains("error")) return fail(result["error"].get<std::string>());
    return result;
}

void PadTestQueue::run_pending(platform::GamepadDevices& devices) {
    std::vector<std::shared_ptr<Pending>> batch;
    {
        std::lock_guard lock(m_mutex);
        // Taking the batch out lets the actions run without the lock, so callers can keep
        // queueing. What they add meanwhile waits for the next round.
        batch.swap(m_pending);
    }
    for (auto& pending : batch) pending->answer.set_value(pending->action(devices));
}

void PadTestQueue::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
}

#ifdef QUARN_TESTING
namespace {

// Success is JSON null, which `PadTestQueue::run` passes on as a plain result.
Json answer_of(const Status& status) { return status ? Json(nullptr) : Json{{"error", status.error()}}; }

Result<PadButton> test_button(const Json& args) {
    auto it = args.find("button");
    if (it == args.end() || !it->is_string()) return fail("A test press names its button.");
    std::string name = it->get<std::string>();
    for (std::size_t row = 0; row < k_reported.size(); ++row) {
        // Trigger rows have negative sources and no `PadButton`, so naming one ends in the error
        // below.
        if (k_reported[row] == name && k_row_source[row] >= 0) return static_cast<PadButton>(k_row_source[row]);
    }
    return fail("No digital button " + name + ".");
}

}  // namespace

// Arguments are decoded on the caller's thread, and the returned actions capture values only,
// since they run later on the watcher thread when `args` may be gone.
Result<PadTestQueue::Action> pad_test_action(const Json& args) {
    if (!args.is_object() || !args.contains("action") || !args["action"].is_string())
        return fail("A test action needs an action name.");
    std::string action = args["action"].get<std::string>();
    auto number = [&](const char* key) -> Result<std::int64_t> {
        auto it = args.find(key);
        if (it == args.end() || !it->is_number_integer()) return fail(std::string("A test action needs ") + key + ".");
        return it->get<std::int64_t>();
    };
    if (action == "attach") {
        std::string name = args.value("name", std::string("Virtual Controller"));
        auto vendor = static_cast<std::uint16_t>(args.value("vendor", 0));
        auto product = static_cast<std::uint16_t>(args.value("product", 0));
        return PadTestQueue::Action([=](platform::GamepadDevices& d) -> Json {
            auto pad = d.attach_virtual(name, vendor, product);
            if (!pad) return Json{{"error", pad.error()}};
            return Json{{"id", pad->id}, {"guid", pad->guid}};
        });
    }
    // Every action but "attach", which answers with a new id, needs one. An unknown action without
    // an id therefore fails here, before its name is rejected.
    TRY_ASSIGN(std::int64_t id, number("id"));
    auto pad = static_cast<std::uint64_t>(id);
    if (action == "detach")
        return PadTestQueue::Action([=](platform::GamepadDevices& d) { return answer_of(d.detach_virtual(pad)); });
    if (action == "press" || action == "release") {
        TRY_ASSIGN(PadButton button, test_button(args));
        bool down = action == "press";
        return PadTestQueue::Action(
            [=](platform::GamepadDevices& d) { return answer_of(d.set_virtual_button(pad, button, down)); });
    }
    if (action == "axis") {
        TRY_ASSIGN(std::int64_t axis, number("axis"));
        TRY_ASSIGN(std::int64_t value, number("value"));
        return PadTestQueue::Action([=](platform::GamepadDevices& d) {
            return answer_of(d.set_virtual_axis(pad, static_cast<int>(axis), static_cast<int>(value)));
        });
    }
    if (action == "power") {
        using Kind = platform::PadPower::Kind;
        std::string kind = args.value("kind", std::string("Unknown"));
        // A kind that matches none of the names below stays Unknown instead of failing, and a
        // missing percentage counts as 0.
        platform::PadPower power{Kind::Unknown, static_cast<int>(args.value("percent", 0))};
        if (kind == "Wired")
            power.kind = Kind::Wired;
        else if (kind == "Charged")
            power.kind = Kind::Charged;
        else if (kind == "Discharging")
            power.kind = Kind::Discharging;
        else if (kind == "Charging")
            power.kind = Kind::Charging;
        return PadTestQueue::Action(
            [=](platform::GamepadDevices& d) { return answer_of(d.set_virtual_power(pad, power)); });
    }
    return fail("Unknown test action " + action + ".");
}
#endif

}  // namespace quarn::controls
